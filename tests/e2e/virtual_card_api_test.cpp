// The real korvena program against the virtual card behind an isolated pcscd, driven over HTTP
// as a point of sale drives it: PIN, status, invoices, stored invoices and the files on disk.
// One program start for the whole group; the tests run in order and build on each other.
#include "virtual_card_fixture.h"

#include "utils/base64.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

// The suite's one program start leaves its state in the static rig, so the entered PIN, the stored
// files and the card's last invoice pass from each test to the next. Run alone, a later test would
// find the card still without its PIN.
class VirtualCardApiTest : public VirtualCardFixture
{
};

// Has to come before PinEntry: once a PIN is accepted, isPinRequired turns false and the refusal
// checked at the end can no longer be seen.
TEST_F(VirtualCardApiTest, BeforeThePinTheCardIsKnownButInvoicesAreRefused)
{
    // Each default passed to value() differs from the expected value, so a field missing from the
    // reply fails the check instead of passing by luck. For lastInvoiceNumber the "?" tells an
    // absent field from the empty string wanted while nothing is signed.
    const Json status = rig->expectStatus();
    EXPECT_EQ(status.value("isPinRequired", false), true);
    EXPECT_EQ(status.value("uid", ""), "KVTS0001");
    EXPECT_EQ(status.value("lastInvoiceNumber", "?"), "");
    EXPECT_EQ(status.value("secureElementVersion", ""), "3.2.2");
    EXPECT_EQ(status.value("taxCoreApi", ""), "https://localhost:8443");
    EXPECT_EQ(status.value("supportedLanguages", Json()), parseJson(R"(["sr-Cyrl-RS","en-US"])"));
    // An ASSERT, so that the indexing below never runs on a status without this key.
    ASSERT_TRUE(status.contains("allTaxRates"));
    EXPECT_EQ(status["allTaxRates"].size(), 1u);

    const HttpReply parameters = rig->request("GET", u"/api/v3/environment-parameters"_s);
    EXPECT_EQ(parameters.status, 200);
    EXPECT_EQ(parsed(parameters.body).value("environmentName", ""), "Sandbox");

    // With nothing stored yet the answer is a success with an empty body, not an error; a client
    // has to look at the body.
    const HttpReply last = rig->request("GET", u"/api/v3/invoices/last"_s);
    EXPECT_EQ(last.status, 200) << last.body.toStdString();
    EXPECT_TRUE(last.body.isEmpty());

    // A refused invoice still echoes the client's RequestId, and it must leave no file under
    // response; the next test but one compares that folder's whole listing.
    const HttpReply invoice = rig->postInvoice(saleBody, {{"RequestId", "before-pin"}});
    EXPECT_EQ(invoice.status, 422) << invoice.body.toStdString();
    EXPECT_EQ(invoice.body, R"({"message":"The request is invalid.","modelState":[{"property":"","errors":["1300"]}]})");
    EXPECT_EQ(invoice.header("RequestId"), "before-pin");
    EXPECT_TRUE(filesIn(rig->cardFolder() + u"/response"_s).isEmpty());
}

TEST_F(VirtualCardApiTest, PinEntry)
{
    struct Case { QByteArray body; int status; QByteArray reply; };
    // One body is a JSON object, the other the bare digits, as the endpoint reads both forms. The
    // second reply needs the R"x( delimiter because its text holds )" after 0-9, which would end a
    // plain raw string.
    const std::vector<Case> malformed = {
        {R"({"pin":""})", 400,
         R"({"message":"PIN is required","modelState":[{"property":"pin","errors":["PIN is required"]}]})"},
        {"12345", 400,
         R"x({"message":"Invalid PIN format","modelState":[{"property":"pin","errors":["PIN must be exactly 4 digits (0-9)"]}]})x"},
    };
    // The malformed bodies go before the right PIN: after it even "12-34" is answered with "0100",
    // so a refusal might no longer show.
    for (const Case &c : malformed) {
        SCOPED_TRACE(c.body.toStdString());
        const HttpReply reply = rig->request("POST", u"/api/v3/pin"_s, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
    }

    // The path in capitals must reach the same endpoint as the lower-case one. The reply is a JSON
    // string, so its quotes belong to the expected body.
    const HttpReply pin = rig->request("POST", u"/API/V3/PIN"_s, R"({"pin":"1234"})");
    EXPECT_EQ(pin.status, 200) << pin.body.toStdString();
    EXPECT_EQ(pin.body, R"("0100")");
    EXPECT_EQ(pin.header("Content-Type"), "application/json");
    EXPECT_FALSE(pin.hasHeader("RequestId"));
    // Once the environment is valid a further entry succeeds without the card.
    EXPECT_EQ(rig->request("POST", u"/api/v3/pin"_s, "12-34").body, R"("0100")");

    const Json status = rig->expectStatus();
    EXPECT_EQ(status.value("isPinRequired", true), false);
    EXPECT_EQ(status.value("mssc", Json()), parseJson(R"(["0000"])"));
    EXPECT_TRUE(status.contains("currentTaxRates"));
}

// Follows one sale all the way: the signed reply, the two files written from it, the reads that
// serve it again, and the status that names it. Needs the PIN entered by the test before.
TEST_F(VirtualCardApiTest, FiscalizedInvoiceStoredAndReadBack)
{
    // en-US has no q-value and so weighs 1.0, more than the 0.9 of sr-Cyrl-RS. A choice by weight
    // would give English; the Cyrillic counter extension expected below shows that the order in
    // the list decides.
    const HttpReply reply = rig->postInvoice(saleBody, {{"RequestId", "Pos-0001_a"}, {"Accept-Language", "sr-Cyrl-RS;q=0.9, en-US"}});
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.header("RequestId"), "Pos-0001_a");

    const Json result = parsed(reply.body);
    ASSERT_TRUE(result.is_object()) << reply.body.toStdString();
    const std::string number = result.value("invoiceNumber", "");
    EXPECT_TRUE(QString::fromStdString(number).contains(QRegularExpression(u"^KVTS0001-KVTS0001-\\d+$"_s))) << number;
    EXPECT_EQ(result.value("requestedBy", ""), "KVTS0001");
    EXPECT_EQ(result.value("signedBy", ""), "KVTS0001");
    // The receipt language is the first supported one the client lists.
    EXPECT_EQ(result.value("invoiceCounterExtension", ""), "ПП");
    EXPECT_EQ(result.value("totalAmount", 0.0), 110.02);
    ASSERT_TRUE(result.contains("taxItems") && result["taxItems"].size() == 1);
    EXPECT_EQ(result["taxItems"][0].value("label", ""), "A");
    // 110.02 / 6 = 18.33667, kept to four decimals: the part a 20 % rate makes of a total that
    // already includes it.
    EXPECT_EQ(result["taxItems"][0].value("amount", 0.0), 18.3367);
    const std::string url = result.value("verificationUrl", "");
    EXPECT_TRUE(url.starts_with("https://verify.test.example/v/?vl=")) << url;
    const std::optional<Bytes> qr = base64Decode(result.value("verificationQRCode", ""));
    // The size is checked before the first four bytes are read. Those four are common to both GIF
    // signatures, GIF87a and GIF89a.
    ASSERT_TRUE(qr && qr->size() > 6);
    EXPECT_EQ(std::string(qr->begin(), qr->begin() + 4), "GIF8");
    EXPECT_NE(result.value("journal", "").find(number), std::string::npos);
    EXPECT_FALSE(result.value("signature", "").empty());
    EXPECT_FALSE(result.value("encryptedInternalData", "").empty());

    // Stored in the background: the invoice under its request id, the audit package under its number.
    const QString response = rig->cardFolder() + u"/response/Pos-0001_a.json"_s;
    const QString outbox = rig->cardFolder() + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s;
    // The reply may arrive before either file exists, so both are awaited before the folders are
    // listed and the files opened.
    EXPECT_TRUE(processEventsUntil([&] { return QFile::exists(response) && QFile::exists(outbox); }, cardTimeout));
    // Whole listings are compared, so a file left by the invoice refused before the PIN would show
    // here too.
    EXPECT_EQ(filesIn(rig->cardFolder() + u"/response"_s), QStringList{u"Pos-0001_a.json"_s});
    EXPECT_EQ(filesIn(rig->cardFolder() + u"/outbox"_s), QStringList{QString::fromStdString(number) + u".json"_s});
    QFile stored(response);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const Json invoice = parsed(stored.readAll());
    // The stored file wraps the client's request and the reply together; the result is compared as
    // parsed JSON, so spacing does not matter.
    EXPECT_EQ(invoice.value("result", Json()), result);
    EXPECT_EQ(invoice["request"].value("cashier", ""), "Ana");
    QFile package(outbox);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    EXPECT_TRUE(parsed(package.readAll()).is_object());

    // Read back: the last invoice whole, one invoice by its id in any letter case as its result.
    const HttpReply last = rig->request("GET", u"/api/v3/invoices/last"_s);
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(parsed(last.body), invoice);
    EXPECT_FALSE(last.hasHeader("RequestId"));
    // On disk the file is Pos-0001_a.json. On a case-sensitive file system, opening it by the id
    // as given would find only the first of these spellings.
    for (const QString &id : {u"Pos-0001_a"_s, u"POS-0001_A"_s, u"pos-0001_a"_s}) {
        SCOPED_TRACE(id.toStdString());
        const HttpReply byId = rig->request("GET", u"/api/v3/invoices/"_s + id);
        EXPECT_EQ(byId.status, 200);
        EXPECT_EQ(parsed(byId.body), result);
    }
    // An unknown id is answered like an empty store, with 200 and no body, not with 404.
    const HttpReply unknown = rig->request("GET", u"/api/v3/invoices/no-such-id"_s);
    EXPECT_EQ(unknown.status, 200);
    EXPECT_TRUE(unknown.body.isEmpty());

    // The card now names this invoice as its last.
    EXPECT_EQ(rig->expectStatus().value("lastInvoiceNumber", ""), number);
}

TEST_F(VirtualCardApiTest, RequestIdFromTheClientOrGenerated)
{
    // No header, or an empty one: a generated id of 32 capitals and digits names the stored file.
    for (const Headers &headers : {Headers{}, Headers{{"RequestId", ""}}}) {
        // The trace reads 0 for no header and 1 for the empty one.
        SCOPED_TRACE(headers.size());
        const HttpReply reply = rig->postInvoice(saleBody, headers);
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        // The reply header is where the client learns a generated id, and the same id must name
        // the file.
        const QString id = QString::fromLatin1(reply.header("RequestId"));
        EXPECT_TRUE(id.contains(QRegularExpression(u"^[A-Z0-9]{32}$"_s))) << id.toStdString();
        EXPECT_TRUE(processEventsUntil([&] { return QFile::exists(rig->cardFolder() + u"/response/"_s + id + u".json"_s); },
                                       cardTimeout));
    }
}

TEST_F(VirtualCardApiTest, RefusedRequestsNameTheirFaultsAndStoreNothing)
{
    // Taken once the test before has waited for its files, so no late write of an earlier invoice
    // can change the listing compared at the end.
    const QStringList before = filesIn(rig->cardFolder() + u"/response"_s);
    // A requestId of "*" stands for any id of 32 characters, and an empty reply means the exact
    // text is not compared.
    struct Case { std::string name; QByteArray body; Headers headers; int status; QByteArray requestId; QByteArray reply; };
    // The replace() calls work on copies, so saleBody stays whole for the other cases. Malformed
    // JSON and a top-level list end in 500 with no request id, while an empty body still gets a
    // generated one. The last body is over 8 << 20 = 8,388,608 bytes and must be read and judged
    // by its cashier field, not cut off for its size.
    const std::vector<Case> cases = {
        {"empty body, default id", "", {}, 422, "*",
         R"({"message":"Request body is empty","modelState":[{"property":"body","errors":["2800"]}]})"},
        {"request id that is no file name", saleBody, {{"RequestId", "../../etc/x"}}, 422, "../../etc/x",
         R"({"message":"Invalid request headers.","modelState":[{"property":"RequestId","errors":["2805"]}]})"},
        {"request id of 33 characters", saleBody, {{"RequestId", QByteArray(33, 'a')}}, 422, QByteArray(33, 'a'),
         R"({"message":"Invalid request headers.","modelState":[{"property":"RequestId","errors":["2803"]}]})"},
        {"a language tag that is no tag", saleBody, {{"RequestId", "h1"}, {"Accept-Language", "en-US,*"}}, 422, "h1",
         R"({"message":"Invalid request headers.","modelState":[{"property":"Accept-Language","errors":["2806"]}]})"},
        {"malformed JSON", "{\"items\":[", {}, 500, "", {}},
        {"no items", R"({"invoiceType":"Normal","transactionType":"Sale","payment":[{"amount":1.0,"paymentType":"Cash"}]})",
         {{"RequestId", "v1"}}, 422, "v1",
         R"({"message":"Invoice must contain at least one item","modelState":[{"property":"items","errors":["2807"]}]})"},
        {"unknown tax label", QByteArray(saleBody).replace(R"(["A"])", R"(["Z"])"), {{"RequestId", "v2"}}, 422, "v2",
         R"({"message":"Tax label \"Z\" is not valid in the active tax configuration","modelState":[{"property":"items[0].labels[0]","errors":["2310"]}]})"},
        // The reply names the first faulty property only.
        {"two faults at once", QByteArray(saleBody).replace(R"("Cash")", R"("Gold")").replace(R"("name")", R"("gtin":"123","name")"),
         {{"RequestId", "v3"}}, 422, "v3",
         R"({"message":"Invalid request data types or format.","modelState":[{"property":"items[0].gtin","errors":["2803","2805"]}]})"},
        {"list at the top", "[1,2]", {}, 500, "",
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["An unexpected error occurred"]}]})"},
        {"eight megabytes of one cashier name",
         QByteArray(saleBody).replace(R"("Ana")", '"' + QByteArray(8 << 20, 'x') + '"'), {{"RequestId", "v4"}}, 422, "v4",
         R"({"message":"Invalid request data types or format.","modelState":[{"property":"cashier","errors":["2801","2804"]}]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = rig->postInvoice(c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
        if (c.requestId == "*") {
            EXPECT_EQ(reply.header("RequestId").size(), 32);
        } else {
            EXPECT_EQ(reply.header("RequestId"), c.requestId);
        }
        if (!c.reply.isEmpty()) {
            EXPECT_EQ(reply.body, c.reply);
        }
        // Holds for the 500 replies as well: a client can read every refusal here in one form.
        const Json body = parsed(reply.body);
        EXPECT_TRUE(body.contains("message") && body.contains("modelState")) << reply.body.toStdString();
    }
    EXPECT_EQ(filesIn(rig->cardFolder() + u"/response"_s), before);
    // A running process could still be stuck, so a further request has to be answered too.
    EXPECT_TRUE(rig->korvena().isRunning());
    EXPECT_EQ(rig->request("GET", u"/api/v3/attention"_s).status, 200);
}

} // namespace
} // namespace korvena::test
