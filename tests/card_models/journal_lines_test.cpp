/*
 * Checks the helpers that lay out single receipt lines of 40 characters, and the tables of fixed
 * journal texts in English and Serbian Cyrillic. The helpers pad, frame or join a text and end it
 * with a bare carriage return; a text too long for the width comes back uncut. The two tests share
 * no state.
 */
#include "models/esdc/journal_lines.h"
#include "models/esdc/journal_translations.h"

#include <gtest/gtest.h>

using namespace korvena;
using namespace korvena::InvoiceResultBuilderMethods;
using namespace Qt::StringLiterals;

namespace {
QString repeat(QChar c, int n)
{
    return QString(n, c);
}
} // namespace

TEST(JournalLines, FramedAndCentredTexts)
{
    struct Case { QString line; QString expected; };
    // An odd remainder goes to the right: END OF FISCAL INVOICE has 21 characters, leaving 19,
    // split 9 and 10. A header of 37 still gets its frame (1 and 2), while one of 38 comes back
    // bare.
    for (const Case &c : std::vector<Case>{
             {centerHeaderWithLines(u"FISCAL INVOICE"_s), repeat(u'=', 13) + u"FISCAL INVOICE"_s + repeat(u'=', 13) + u'\r'},
             {centerHeaderWithLines(u"THIS IS NOT A FISCAL INVOICE"_s), repeat(u'=', 6) + u"THIS IS NOT A FISCAL INVOICE"_s + repeat(u'=', 6) + u'\r'},
             {centerHeaderWithLines(u"END OF FISCAL INVOICE"_s), repeat(u'=', 9) + u"END OF FISCAL INVOICE"_s + repeat(u'=', 10) + u'\r'},
             {centerHeaderWithLines(repeat(u'x', 37)), u'=' + repeat(u'x', 37) + repeat(u'=', 2) + u'\r'},
             {centerHeaderWithLines(repeat(u'x', 38)), repeat(u'x', 38) + u'\r'},
             {centerStringWithLines(u"NORMAL SALE"_s), repeat(u'-', 14) + u"NORMAL SALE"_s + repeat(u'-', 15) + u'\r'},
             {centerStringWithLines(u"ПРОМЕТ ПРОДАЈА"_s), repeat(u'-', 13) + u"ПРОМЕТ ПРОДАЈА"_s + repeat(u'-', 13) + u'\r'},
             {centerString(u""_s), repeat(u' ', 40) + u'\r'},
             {centerString(repeat(u'b', 39)), repeat(u'b', 39) + u' ' + u'\r'},
             {centerString(repeat(u'b', 45)), repeat(u'b', 45) + u'\r'},
             {toReceiptLine(u"Cashier:"_s, u"Test_Cashier"_s), u"Cashier:"_s + repeat(u' ', 20) + u"Test_Cashier\r"_s},
             {toReceiptLine(repeat(u'l', 20), repeat(u'v', 21)), repeat(u'l', 20) + repeat(u'v', 21) + u'\r'},
             {toReceiptLine(repeat(u'l', 20), repeat(u'v', 20)), repeat(u'l', 20) + repeat(u'v', 20) + u'\r'},
             {ruleLine(u'='), repeat(u'=', 40) + u'\r'},
         }) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(c.line, c.expected);
    }
}

TEST(JournalLines, TranslationTables)
{
    const JournalTranslations &english = getTranslations("en-US");
    const JournalTranslations &serbian = getTranslations("sr-Cyrl-RS");
    // Tags without a table of their own, here Latin Serbian and French, get the English texts.
    EXPECT_EQ(getTranslations("sr-Latn-RS").get(JournalTranslationKey::cashierLabel), u"Cashier:"_s);
    EXPECT_EQ(getTranslations("fr-FR").get(JournalTranslationKey::invoiceTitle), u"FISCAL INVOICE"_s);
    EXPECT_EQ(serbian.get(JournalTranslationKey::endFiscalReceipt), u"КРАЈ ФИСКАЛНОГ РАЧУНА"_s);
    for (const JournalTranslationKey key : {JournalTranslationKey::itemsTableHeaderWithPrice,
                                            JournalTranslationKey::itemsTableHeaderNoPrice,
                                            JournalTranslationKey::taxTableHeader}) {
        // QString counts UTF-16 units, so a Cyrillic letter counts as one here, though it takes
        // two bytes in UTF-8.
        EXPECT_EQ(english.get(key).size(), 40);
        EXPECT_EQ(serbian.get(key).size(), 40);
    }
    // Five letters starting at 35 end exactly at the right edge of 40.
    EXPECT_EQ(serbian.get(JournalTranslationKey::taxTableHeader).indexOf(u"Порез"_s), 35);
}
