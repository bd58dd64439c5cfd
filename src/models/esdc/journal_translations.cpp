/*
 * Supplies the fixed wording of the receipt in English and Serbian Cyrillic. getTranslations picks
 * one of two shared objects by language tag, and createJournal then asks it for each text by key.
 * The texts carry no line ends, which are added when the receipt is put together. Their lengths
 * matter, because they are framed or padded to 40 columns together with the values beside them.
 */
#include "models/esdc/journal_translations.h"

using namespace Qt::StringLiterals;

namespace korvena {

QString EnUsJournalTranslations::get(JournalTranslationKey key) const
{
    switch (key) {
    // Titles and closing lines are framed with "=", which works up to 37 characters. This one has
    // 14, leaving 13 signs on each side.
    case JournalTranslationKey::invoiceTitle: return u"FISCAL INVOICE"_s;
    case JournalTranslationKey::notInvoiceTitle: return u"THIS IS NOT A FISCAL INVOICE"_s;
    case JournalTranslationKey::cashierLabel: return u"Cashier:"_s;
    case JournalTranslationKey::buyerIdLabel: return u"Buyer:"_s;
    case JournalTranslationKey::buyerCostCenterIdLabel: return u"Buyer Cost Center:"_s;
    case JournalTranslationKey::refNoLabel: return u"Ref No:"_s;
    case JournalTranslationKey::refDTLabel: return u"Ref DT:"_s;
    case JournalTranslationKey::posIdLabel: return u"POS number:"_s;
    case JournalTranslationKey::itemsHeader: return u"Items"_s;
    // The spaces are part of the layout: the text is 40 characters long, so "Total" ends in the
    // same column as the totals of the item lines. A changed word needs its spaces adjusted.
    case JournalTranslationKey::itemsTableHeaderWithPrice: return u"Name       Price         Qty.      Total"_s;
    case JournalTranslationKey::itemsTableHeaderNoPrice: return u"Name                     Qty.      Total"_s;
    case JournalTranslationKey::totalRefundLabel: return u"Total Refund:"_s;
    case JournalTranslationKey::totalAmountLabel: return u"Total Purchase:"_s;
    case JournalTranslationKey::taxTableHeader: return u"Label        Name     Rate           Tax"_s;
    case JournalTranslationKey::totalTaxLabel: return u"Total Tax:"_s;
    case JournalTranslationKey::sdcTimeLabel: return u"SDC time:"_s;
    case JournalTranslationKey::sdcReceiptNumberLabel: return u"SDC Invoice No:"_s;
    case JournalTranslationKey::invoiceCounterLabel: return u"Invoice Counter:"_s;
    case JournalTranslationKey::endFiscalReceipt: return u"END OF FISCAL INVOICE"_s;
    }
    // Reached only for a value outside the listed keys. Without a default case, compilers can warn
    // when a new key has no text here.
    return {};
}

QString SrCyrlRsJournalTranslations::get(JournalTranslationKey key) const
{
    switch (key) {
    case JournalTranslationKey::invoiceTitle: return u"ФИСКАЛНИ РАЧУН"_s;
    case JournalTranslationKey::notInvoiceTitle: return u"ОВО НИЈЕ ФИСКАЛНИ РАЧУН"_s;
    case JournalTranslationKey::cashierLabel: return u"Касир:"_s;
    case JournalTranslationKey::buyerIdLabel: return u"ИД купца:"_s;
    case JournalTranslationKey::buyerCostCenterIdLabel: return u"Опционо поље купца:"_s;
    case JournalTranslationKey::refNoLabel: return u"Реф. број:"_s;
    case JournalTranslationKey::refDTLabel: return u"Реф. време:"_s;
    case JournalTranslationKey::posIdLabel: return u"ЕСИР број:"_s;
    case JournalTranslationKey::itemsHeader: return u"Артикли"_s;
    // The words differ in length from the English ones, so the gaps differ too; the sum is again
    // 40 characters, counted in UTF-16 units.
    case JournalTranslationKey::itemsTableHeaderWithPrice: return u"Назив       Цена         Кол.     Укупно"_s;
    case JournalTranslationKey::itemsTableHeaderNoPrice: return u"Назив                    Кол.     Укупно"_s;
    case JournalTranslationKey::totalRefundLabel: return u"Укупна рефундација:"_s;
    case JournalTranslationKey::totalAmountLabel: return u"Укупан износ:"_s;
    case JournalTranslationKey::taxTableHeader: return u"Ознака       Име      Стопа        Порез"_s;
    case JournalTranslationKey::totalTaxLabel: return u"Укупан износ пореза:"_s;
    case JournalTranslationKey::sdcTimeLabel: return u"ПФР време:"_s;
    case JournalTranslationKey::sdcReceiptNumberLabel: return u"ПФР број рачуна:"_s;
    case JournalTranslationKey::invoiceCounterLabel: return u"Бројач рачуна:"_s;
    case JournalTranslationKey::endFiscalReceipt: return u"КРАЈ ФИСКАЛНОГ РАЧУНА"_s;
    }
    return {};
}

const JournalTranslations &InvoiceResultBuilderMethods::getTranslations(std::string_view languageTag)
{
    // Both objects are built once, on the first call, and live until the program ends, so a caller
    // may keep the returned reference.
    static const EnUsJournalTranslations english;
    static const SrCyrlRsJournalTranslations serbian;
    // The tag must match in full, including case: "sr" or "sr-cyrl-rs" gets the English texts, as
    // does an empty tag.
    if (languageTag == "sr-Cyrl-RS")
        return serbian;
    return english;
}

} // namespace korvena
