/*
 * Builds whole receipts through InvoiceResultBuilder and compares their text line by line. Each
 * test takes the sample data, changes a few fields and passes them to journalOf, which waits for
 * the builder and splits the journal at CR LF. The tests then compare the full list, look at fixed
 * positions or search for a line. Positions depend on which optional lines are printed: counted
 * from 0, the sample has the cashier at 6, the type of sale at 8 and the item header at 11.
 */
#include "card_models/fixtures.h"
#include "models/esdc/invoice_result_builder.h"
#include "models/esdc/journal.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace korvena;
using namespace korvena::InvoiceResultBuilderMethods;

namespace {
// Returns the lines without their CR LF. The final line must be terminated as well: a tail without
// CR LF is reported as a failure and left out. An empty journal gives no lines.
std::vector<std::string> splitLines(const std::string &journal)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < journal.size()) {
        const std::size_t end = journal.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "text does not end with CR LF";
            break;
        }
        lines.push_back(journal.substr(start, end - start));
        // Skips both characters of the line end. After the last CR LF start equals the size, so no
        // empty line is added.
        start = end + 2;
    }
    return lines;
}

// Takes the sign result and the environment by value, so a test can go on changing its own copies
// between calls. The journal is read only after waitFor has run the builder's coroutine to its
// end.
std::vector<std::string> journalOf(const InvoiceRequest &request, SignInvoiceResult signResult = test::sampleSignResult(),
                                   Environment environment = test::sampleEnvironment())
{
    InvoiceResultBuilder builder;
    QCoro::waitFor(builder.withData(request, signResult, environment));
    return splitLines(*builder.journal);
}

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

TEST(Journal, EnglishReceipt)
{
    // Item figures are right-aligned to end in columns 18, 28 and 40: 55.01 after 13 spaces, 2.0
    // in the next 10 places, 110.02 in the last 12. The counter line joins the count for the
    // transaction type (12), the total count (305) and the letters NS.
    const std::vector<std::string> lines = {
        "=============FISCAL INVOICE=============",
        "               100200300                ",
        "           Prodavnica Centar            ",
        "               Radnja Jug               ",
        "               Bulevar 1                ",
        "                Beograd                 ",
        "Cashier:                    Test_Cashier",
        "POS number:                    POS2024/1",
        "--------------NORMAL SALE---------------",
        "Items",
        "========================================",
        "Name       Price         Qty.      Total",
        "Cookies (A)                             ",
        "             55.01       2.0      110.02",
        "Milk (A)                                ",
        "             10.99       1.0       10.99",
        "----------------------------------------",
        "Total Purchase:                   121.01",
        "Cash:                             121.01",
        "========================================",
        "Label        Name     Rate           Tax",
        "A           VAT       20.0%        20.17",
        "----------------------------------------",
        "Total Tax:                         20.17",
        "========================================",
        "SDC time:           01.01.2024. 00:00:00",
        "SDC Invoice No:    ABCD1234-ABCD1234-305",
        "Invoice Counter:                12/305NS",
        "========================================",
        "=========END OF FISCAL INVOICE==========",
    };
    EXPECT_EQ(journalOf(test::sampleRequest()), lines);
}

TEST(Journal, SerbianCyrillicReceipt)
{
    // Item names, certificate texts, dates and amounts stay as in the English receipt. Padding has
    // to be counted in characters, not bytes: "Касир:" is 6 characters but 11 bytes in UTF-8, and
    // gets 22 spaces before the 12 of Test_Cashier.
    const std::vector<std::string> lines = {
        "=============ФИСКАЛНИ РАЧУН=============",
        "               100200300                ",
        "           Prodavnica Centar            ",
        "               Radnja Jug               ",
        "               Bulevar 1                ",
        "                Beograd                 ",
        "Касир:                      Test_Cashier",
        "ЕСИР број:                     POS2024/1",
        "-------------ПРОМЕТ ПРОДАЈА-------------",
        "Артикли",
        "========================================",
        "Назив       Цена         Кол.     Укупно",
        "Cookies (A)                             ",
        "             55.01       2.0      110.02",
        "Milk (A)                                ",
        "             10.99       1.0       10.99",
        "----------------------------------------",
        "Укупан износ:                     121.01",
        "Готовина:                         121.01",
        "========================================",
        "Ознака       Име      Стопа        Порез",
        "A           VAT       20.0%        20.17",
        "----------------------------------------",
        "Укупан износ пореза:               20.17",
        "========================================",
        "ПФР време:          01.01.2024. 00:00:00",
        "ПФР број рачуна:   ABCD1234-ABCD1234-305",
        "Бројач рачуна:                  12/305ПП",
        "========================================",
        "=========КРАЈ ФИСКАЛНОГ РАЧУНА==========",
    };
    InvoiceRequest request = test::sampleRequest();
    request.language = "sr-Cyrl-RS";
    EXPECT_EQ(journalOf(request), lines);
}

TEST(Journal, LanguagesWithoutOwnTables)
{
    struct Case { const char *tag; const char *typeLine; const char *cashLine; const char *counter; };
    // The labels fall back to English for both tags, but the type line, the payment name and the
    // counter letters are translated apart from them: French has its own words, while Latin
    // Serbian shows the plain name cash, without a colon.
    for (const Case &c : std::vector<Case>{
             {"fr-FR", "--------------NORMAL VENTE--------------", "Espèce:                           121.01", "Invoice Counter:                12/305NV"},
             {"sr-Latn-RS", "--------------NORMAL SALE---------------", "cash                              121.01", "Invoice Counter:                12/305NS"},
         }) {
        SCOPED_TRACE(c.tag);
        InvoiceRequest request = test::sampleRequest();
        request.language = c.tag;
        const std::vector<std::string> lines = journalOf(request);
        // Ends the test before the fixed indexes below, up to 27, could run past the end.
        ASSERT_GE(lines.size(), 30u);
        EXPECT_EQ(lines[0], "=============FISCAL INVOICE=============");
        EXPECT_EQ(lines[6], "Cashier:                    Test_Cashier");
        EXPECT_EQ(lines[8], c.typeLine);
        EXPECT_EQ(lines[18], c.cashLine);
        EXPECT_EQ(lines[27], c.counter);
    }
    // no language at all is English
    InvoiceRequest request = test::sampleRequest();
    request.language.reset();
    EXPECT_EQ(journalOf(request)[8], "--------------NORMAL SALE---------------");
}

TEST(Journal, TitleFollowsTheInvoiceType)
{
    struct Case { InvoiceType type; const char *language; const char *title; const char *closing; };
    // An advance invoice keeps the fiscal title of a normal one. Proforma, copy and training print
    // the not-fiscal sentence at the top, and again at the bottom in place of the closing text.
    for (const Case &c : std::vector<Case>{
             {InvoiceType::advance, "en-US", "=============FISCAL INVOICE=============", "=========END OF FISCAL INVOICE=========="},
             {InvoiceType::proforma, "en-US", "======THIS IS NOT A FISCAL INVOICE======", "======THIS IS NOT A FISCAL INVOICE======"},
             {InvoiceType::copy, "en-US", "======THIS IS NOT A FISCAL INVOICE======", "======THIS IS NOT A FISCAL INVOICE======"},
             {InvoiceType::training, "sr-Cyrl-RS", "========ОВО НИЈЕ ФИСКАЛНИ РАЧУН=========", "========ОВО НИЈЕ ФИСКАЛНИ РАЧУН========="},
         }) {
        SCOPED_TRACE(c.title);
        InvoiceRequest request = test::sampleRequest();
        request.invoiceType = c.type;
        request.language = c.language;
        const std::vector<std::string> lines = journalOf(request);
        EXPECT_EQ(lines.front(), c.title);
        EXPECT_EQ(lines.back(), c.closing);
    }
}

TEST(Journal, OptionalHeaderLines)
{
    InvoiceRequest request = test::sampleRequest();
    // An empty cashier and a missing invoice number each drop their line, so the two buyer lines
    // stand at 6 and 7 and the type of sale is still at 8.
    request.cashier = "";
    request.buyerId = "10:123456789";
    request.buyerCostCenterId = "CC-7";
    request.referentDocumentNumber = "ABCD1234-ABCD1234-300";
    request.referentDocumentDT = DateTime::parse("2024-02-03T04:05:06");
    request.invoiceNumber.reset();

    // a normal sale prints no referent lines
    std::vector<std::string> lines = journalOf(request);
    EXPECT_EQ(lines[6], "Buyer:                      10:123456789");
    EXPECT_EQ(lines[7], "Buyer Cost Center:                  CC-7");
    EXPECT_EQ(lines[8], "--------------NORMAL SALE---------------");

    // A refund prints the referent number and date just before the type line, which moves from 8
    // to 10.
    request.transactionType = TransactionType::refund;
    lines = journalOf(request);
    EXPECT_EQ(lines[8], "Ref No:            ABCD1234-ABCD1234-300");
    EXPECT_EQ(lines[9], "Ref DT:             03.02.2024. 04:05:06");
    EXPECT_EQ(lines[10], "-------------NORMAL REFUND--------------");
    EXPECT_TRUE(contains(lines, "Total Refund:                     121.01"));

    request.transactionType = TransactionType::sale;
    // A copy prints the referent data even for a sale. The date does not need the number: without
    // it, the date moves up to 8.
    request.invoiceType = InvoiceType::copy;
    request.referentDocumentNumber.reset();
    lines = journalOf(request);
    EXPECT_EQ(lines[8], "Ref DT:             03.02.2024. 04:05:06");
}

TEST(Journal, LongTextsAndItems)
{
    Environment environment = test::sampleEnvironment();
    environment.secureElement.certData.organizationalUnit = std::string(45, 'B');
    environment.secureElement.certData.state.reset();
    InvoiceRequest request = test::sampleRequest();
    request.cashier = std::string(33, 'c');    // 8 + 33 = 41: no space between
    request.items = std::vector<InvoiceItem>{
        {.gtin = std::nullopt, .labels = std::vector<std::string>{"A", "B"}, .name = "Cookies", .quantity = 2.0,
         .totalAmount = 110.02, .unitPrice = 55.01},
        {.gtin = std::nullopt, .labels = std::vector<std::string>{"A"}, .name = std::string(60, 'n'), .quantity = 1234567890.5,
         .totalAmount = 1.0, .unitPrice = std::nullopt},
    };
    const std::vector<std::string> lines = journalOf(request, test::sampleSignResult(), environment);
    EXPECT_EQ(lines[2], std::string(45, 'B'));
    EXPECT_EQ(lines[5], "                  n/a                   ");
    EXPECT_EQ(lines[6], "Cashier:" + std::string(33, 'c'));
    EXPECT_EQ(lines[11], "Name       Price         Qty.      Total");
    EXPECT_EQ(lines[12], "Cookies (A, B)                          ");
    EXPECT_EQ(lines[13], "             55.01       2.0      110.02");
    // A name with its labels wraps at 35 characters although the line has 40: 60 letters and the 4
    // characters of " (A)" make 35 and 29, each padded to 40.
    EXPECT_EQ(lines[14], std::string(35, 'n') + "     ");
    EXPECT_EQ(lines[15], std::string(25, 'n') + " (A)" + std::string(11, ' '));
    EXPECT_EQ(lines[16], "               0.01234567890.5         1.0");    // a long number shifts the rest

    // no unit price anywhere: the header without price
    request.items = std::vector<InvoiceItem>{{.gtin = std::nullopt, .labels = std::vector<std::string>{"A"},
                                              .name = "Water", .quantity = 1.0, .totalAmount = 1.0, .unitPrice = std::nullopt}};
    EXPECT_EQ(journalOf(request)[11], "Name                     Qty.      Total");
}

TEST(Journal, TotalsAndTaxTable)
{
    SignInvoiceResult signResult = test::sampleSignResult();
    // Differs from the items' sum of 121.01, which shows that the printed total comes from the
    // sign result and is not added up again.
    signResult.totalAmount = 100.0;
    TaxItem second;
    second.label = "Ђ";
    second.rate = 10.0;
    second.amount = 0.2;
    TaxItem third;
    third.label = "E";
    third.categoryName = "ECO";
    third.rate = 0.5;
    // A missing amount is printed as 0.0 and adds nothing to the total.
    third.amount.reset();
    signResult.items.push_back(second);
    signResult.items.push_back(third);
    // Rounded to 20.17 in its row; with the 0.2 above the sum is 20.366, printed as 20.37.
    signResult.items[0].amount = 20.166;
    const std::vector<std::string> lines = journalOf(test::sampleRequest(), signResult);
    EXPECT_TRUE(contains(lines, "Total Purchase:                    100.0"));
    EXPECT_TRUE(contains(lines, "A           VAT       20.0%        20.17"));
    EXPECT_TRUE(contains(lines, "Ђ                     10.0%          0.2"));
    EXPECT_TRUE(contains(lines, "E           ECO       0.5%           0.0"));
    EXPECT_TRUE(contains(lines, "Total Tax:                         20.37"));

    signResult.items.clear();
    const std::vector<std::string> noTax = journalOf(test::sampleRequest(), signResult);
    const auto header = std::find(noTax.begin(), noTax.end(), "Label        Name     Rate           Tax");
    // Must hold before header is dereferenced. Without tax items the header, the rule and a zero
    // total still follow each other.
    ASSERT_NE(header, noTax.end());
    EXPECT_EQ(*(header + 1), std::string(40, '-'));
    EXPECT_EQ(*(header + 2), "Total Tax:                           0.0");
}
