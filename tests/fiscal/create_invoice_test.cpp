// POST /api/v3/invoices through the API's own router, over the virtual card.
#include "fiscal/configured_card_fixture.h"

#include "server/api_http_server.h"
#include "server/api_routes.h"
#include "services/taxcore/invoice_service.h"
#include "utils/json_writer.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The sums agree with each other: 2.0 times 55.01 is 110.02, and the single payment covers exactly
// that. Cases that send this body therefore fail only for their headers, the card or the
// environment, not for the invoice itself.
const QByteArray validBody =
    R"({"cashier":"Ana","invoiceType":"Normal","transactionType":"Sale",)"
    R"("items":[{"name":"Cookies","labels":["A"],"quantity":2.0,"unitPrice":55.01,"totalAmount":110.02}],)"
    R"("payment":[{"amount":110.02,"paymentType":"Cash"}]})";

// True for exactly 32 capital letters and digits. The ids sent by the tests do not have this form,
// except that the 33-character one misses it by a single character.
bool isGeneratedId(const QByteArray &id)
{
    static const QRegularExpression form(u"^[A-Z0-9]{32}$"_s);
    return form.match(QString::fromLatin1(id)).hasMatch();
}

// Builds the request by hand and passes it straight to the server's processing step, so no socket
// is opened and the headers arrive exactly as the test wrote them. The path is given twice, in the
// URL with a leading slash and as the relative path without one. Without a second argument the
// request has a correct content type and no RequestId.
ApiResponse postInvoice(const QByteArray &body, Headers headers = {{"Content-Type", "application/json"}})
{
    ApiRequest request;
    request.method = "POST";
    request.url = QUrl(u"/api/v3/invoices"_s);
    request.relativePath = u"api/v3/invoices"_s;
    request.headers = std::move(headers);
    request.body = body;
    return awaitTask(ApiHttpServer::process(getAppRouter(ApiHandlers::controllers()), std::move(request)),
                     test::ConfiguredCardTest::timeout);
}

Json bodyOf(const ApiResponse &response)
{
    return parseJson(response.body.toStdString());
}

class CreateInvoiceTest : public test::ConfiguredCardTest
{
protected:
    // A signed invoice is stored in the card folder as response/<id>.json, so the id of the
    // request doubles as a file name.
    QString storedPath(const QString &uidFolder, const QByteArray &id)
    {
        return uidFolder + u"/response/"_s + QString::fromLatin1(id) + u".json"_s;
    }
};

// The environment gate comes before anything is read: no card needed.
using CreateInvoiceGateTest = test::FiscalTest;

} // namespace

TEST_F(CreateInvoiceTest, SignsWithAGeneratedIdAndRepliesWhatIsStored)
{
    const QString uidFolder = configureCard();
    // An empty RequestId has to behave like a missing one: both rounds get a generated id, and
    // that id is the only way the client can learn the name of the stored invoice.
    for (const Headers &headers : {Headers{{"Content-Type", "application/json"}},
                                   Headers{{"Content-Type", "application/json"}, {"RequestId", ""}}}) {
        SCOPED_TRACE(headers.size() == 1 ? "no RequestId" : "empty RequestId");
        const ApiResponse reply = postInvoice(validBody, headers);
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        const QByteArray id = reply.header("RequestId");
        EXPECT_TRUE(isGeneratedId(id)) << id.toStdString();

        const QString stored = test::FiscalTest::readFile(storedPath(uidFolder, id));
        ASSERT_FALSE(stored.isEmpty()) << "stored under the generated id";
        // The stored file holds the request and the result side by side. The reply must be the
        // text of the "result" part alone, written by the same JSON writer, so even the order of
        // the keys has to agree.
        EXPECT_EQ(reply.body.toStdString(), writeJson(parseJson(stored.toStdString())["result"]));
        const Json result = bodyOf(reply);
        // Only the UID part is compared, because the counter at the end is the card's and moves on
        // with each signature.
        EXPECT_TRUE(result["invoiceNumber"].get<std::string>().starts_with("KVTS0001-KVTS0001-"));
        EXPECT_EQ(result["totalAmount"], 110.02);
    }
    // Two rounds must leave two files. An invoice stored under the empty id would be named
    // ".json", which this listing skips as a hidden file, and the count would fall short.
    EXPECT_EQ(QDir(uidFolder + u"/response"_s).entryList(QDir::Files).size(), 2) << "no file under an empty name";
}

TEST_F(CreateInvoiceTest, SignsUnderTheClientsIdAndKeepsTheLanguage)
{
    const QString uidFolder = configureCard();
    // Header names are sent in lower case and the media type in mixed case, and both have to be
    // accepted. The id itself keeps its case, in the reply as well as in the file name.
    const ApiResponse reply = postInvoice(
        validBody, {{"content-type", "Application/JSON"}, {"requestid", "Till-7_a"}, {"Accept-Language", "sr-Cyrl-RS"}});
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    EXPECT_EQ(reply.header("RequestId"), "Till-7_a");
    const Json stored = parseJson(test::FiscalTest::readFile(storedPath(uidFolder, "Till-7_a")).toStdString());
    EXPECT_EQ(writeJson(stored["result"]), reply.body.toStdString());
    EXPECT_NE(stored["result"]["journal"].get<std::string>().find("ФИСКАЛНИ РАЧУН"), std::string::npos)
        << "the receipt in the language the client asked for";
    EXPECT_EQ(stored["request"]["cashier"], "Ana");
}

TEST_F(CreateInvoiceTest, AStoredInvoiceReadsBackEqualToTheReturnedResult)
{
    const QString uidFolder = configureCard();
    // Only the request of the sample is used. The invoice is stored under the id handed to
    // fiscalizeInvoice, and the language is set by hand because no Accept-Language header is
    // involved on this road.
    InvoiceRequest request = test::FiscalTest::sampleInvoice("unused").request;
    request.language = "sr-Cyrl-RS";
    const InvoiceResult result = awaitTask(InvoiceService::instance().fiscalizeInvoice(request, "round-trip"), timeout);
    // Without tax items the comparison below would say nothing about how they are written and read
    // back.
    ASSERT_FALSE(result.taxItems.empty());
    const Invoice stored =
        Invoice::fromJson(parseJson(test::FiscalTest::readFile(uidFolder + u"/response/round-trip.json"_s).toStdString()));
    EXPECT_EQ(stored.result, result);
    // The lookup by id ignores case: the file is round-trip.json and the search asks for
    // ROUND-TRIP.
    EXPECT_EQ(awaitTask(InvoiceService::instance().findInvoice("ROUND-TRIP"))->result, result);
}

TEST_F(CreateInvoiceTest, RequestFailuresAnswerBeforeTheCard)
{
    const QString uidFolder = configureCard();
    // Configuring the card has already exchanged commands with it. The log is emptied here so that
    // the check at the end sees only what the refused requests caused.
    harness().card().clearLog();
    // One character longer than a generated id.
    const QByteArray id33(33, 'Q');
    struct Case
    {
        const char *name;
        QByteArray body;
        Headers headers;
        int status;
        std::string replyBody;    // empty: not compared
        QByteArray requestId;     // "*": a generated id; empty: no header
    };
    const Headers json{{"Content-Type", "application/json"}};
    // Adds one header to the plain JSON ones by copying the list, so the cases do not affect each
    // other.
    const auto with = [&](QByteArray name, QByteArray value) {
        Headers headers = json;
        headers.append({std::move(name), std::move(value)});
        return headers;
    };
    // The table shows which check answers first and what becomes of the id. A client's id comes
    // back even when it is itself the refused header. A new id is made up only for an empty body;
    // the other failures without an id, or with an empty one, reply without the header. In the
    // type case the invoice type "Nope" goes unmentioned, since the wrong type of buyerId is
    // reported before values are looked at. In the rule case both broken rules share the message,
    // but modelState names only the items.
    const std::vector<Case> cases = {
        {"empty body, no id", "", json, 422,
         R"({"message":"Request body is empty","modelState":[{"property":"body","errors":["2800"]}]})", "*"},
        {"empty body, client id", "", with("RequestId", "abc"), 422, "", "abc"},
        {"empty body, empty id", "", with("RequestId", ""), 422, "", "*"},
        {"malformed body, no id", "{\"cashier\":", json, 500, "", ""},
        {"malformed body, empty id", "{", with("RequestId", ""), 500, "", ""},
        {"malformed body, client id", "{", with("RequestId", "abc"), 500, "", "abc"},
        {"top level not an object", "[1,2]", with("RequestId", "abc"), 500,
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["An unexpected error occurred"]}]})",
         "abc"},
        {"type stage", R"({"invoiceType":"Nope","transactionType":"Sale","buyerId":5})", with("RequestId", "abc"), 422,
         R"({"message":"Invalid request data types or format.","modelState":[{"property":"buyerId","errors":["2805"]}]})",
         "abc"},
        {"rule stage", R"({"invoiceType":"Normal","transactionType":"Sale","items":[]})", with("RequestId", "abc"),
         422,
         R"({"message":"Invoice must contain at least one item; Payment information is required for normal sales",)"
         R"("modelState":[{"property":"items","errors":["2807"]}]})",
         "abc"},
        {"unknown tax label",
         R"({"invoiceType":"Normal","transactionType":"Sale","items":[{"name":"Tea","labels":["X"],"quantity":1,)"
         R"("unitPrice":1.5,"totalAmount":1.5}],"payment":[{"amount":1.5,"paymentType":"Cash"}]})",
         json, 422,
         R"({"message":"Tax label \"X\" is not valid in the active tax configuration",)"
         R"("modelState":[{"property":"items[0].labels[0]","errors":["2310"]}]})",
         ""},
        {"33-character id", validBody, with("RequestId", id33), 422,
         R"({"message":"Invalid request headers.","modelState":[{"property":"RequestId","errors":["2803"]}]})", id33},
        {"id that could name a path", validBody, with("RequestId", "../../x"), 422,
         R"({"message":"Invalid request headers.","modelState":[{"property":"RequestId","errors":["2805"]}]})",
         "../../x"},
        {"content type with charset", validBody, {{"Content-Type", "application/json; charset=utf-8"}}, 422,
         R"({"message":"Invalid request headers.","modelState":[{"property":"Content-Type","errors":["2805"]}]})", ""},
        {"no content type", validBody, {}, 422,
         R"({"message":"Invalid request headers.","modelState":[{"property":"Content-Type","errors":["2800"]}]})", ""},
        {"bad language", validBody, with("Accept-Language", "en_US"), 422,
         R"({"message":"Invalid request headers.","modelState":[{"property":"Accept-Language","errors":["2806"]}]})",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ApiResponse reply = postInvoice(c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        if (!c.replyBody.empty()) {
            EXPECT_EQ(reply.body.toStdString(), c.replyBody);
        }
        // The three forms of the expected id: generated, absent, or returned unchanged.
        if (c.requestId == "*") {
            EXPECT_TRUE(isGeneratedId(reply.header("RequestId"))) << reply.header("RequestId").toStdString();
        } else if (c.requestId.isEmpty()) {
            EXPECT_FALSE(reply.hasHeader("RequestId")) << reply.header("RequestId").toStdString();
        } else {
            EXPECT_EQ(reply.header("RequestId"), c.requestId);
        }
    }
    // A malformed body is answered with the parser's own text.
    const Json malformed = bodyOf(postInvoice("{\"cashier\":"));
    EXPECT_EQ(malformed["message"], "An error occurred");
    // Only the beginning of the parser's text is searched for, as the rest depends on the kind and
    // place of the error.
    EXPECT_TRUE(malformed["modelState"][0]["errors"][0].get<std::string>().find("[json.exception.parse_error") != std::string::npos)
        << writeJson(malformed);
    // This covers the whole table and the extra request above, since the log was last emptied
    // before the loop.
    EXPECT_TRUE(loggedIns().empty()) << "no card exchange for a refused request";
    EXPECT_TRUE(QDir(uidFolder + u"/response"_s).isEmpty());
}

TEST_F(CreateInvoiceTest, CardFailuresAnswerAsTheirProtocolReplies)
{
    const QString uidFolder = configureCard();
    struct Case
    {
        std::uint16_t statusWord;
        int status;
        const char *message;
        const char *code;
    };
    // The PIN failures last: they may change what the services think of the card.
    for (const Case &c : std::vector<Case>{{0x63FF, 503, "Secure element counter has reached its limit", "2240"},
                                           {0x6304, 422, "Maximum number of tax categories exceeded", "2320"},
                                           {0x6307, 422, "Fiscalization is disabled by the system", "2360"},
                                           {0x6E00, 400, "Failed to communicate with secure element", "2220"},
                                           {0x6302, 401, "Invalid PIN", "2100"},
                                           {0x6310, 401, "Card is locked", "2110"}}) {
        SCOPED_TRACE(c.message);
        // 0x13 is the instruction whose absence the next test takes as proof that nothing was
        // signed. The card answers it with the status word of the case, while the rest of the road
        // runs as usual.
        harness().card().scriptStatus(0x13, c.statusWord, 3);
        const ApiResponse reply = postInvoice(validBody, {{"Content-Type", "application/json"}, {"RequestId", "abc"}});
        // The scripted answer is removed after each reply, so the next case meets only its own
        // status word.
        harness().card().clearHooks();
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("RequestId"), "abc");
        // For 0x6302 this gives status 401 and {"message":"Invalid
        // PIN","modelState":[{"property":"","errors":["2100"]}]}.
        EXPECT_EQ(reply.body.toStdString(), std::string(R"({"message":")") + c.message +
                                                R"(","modelState":[{"property":"","errors":[")" + c.code + R"("]}]})");
    }
    // A failed signature must leave nothing behind: neither an invoice to read back nor a package
    // waiting to be sent.
    EXPECT_TRUE(QDir(uidFolder + u"/response"_s).isEmpty());
    EXPECT_TRUE(QDir(uidFolder + u"/outbox"_s).isEmpty());
}

// The card's session ends (taken out, or another card read in its place) while the environment of
// the card that was there still stands: the gate lets the sale through, the card check after it does
// not. A point of sale takes a 200 for a signed invoice, so the refusal is the gate's own.
TEST_F(CreateInvoiceTest, ACardGoneAfterTheGateRefusesTheSaleAsTheGateDoes)
{
    const QString uidFolder = configureCard();
    // Ends the card session only. EnvService is not reset, so its environment stays in place and
    // its gate still passes.
    secureElement().dispose();
    harness().card().clearLog();
    for (const Headers &headers : {Headers{{"Content-Type", "application/json"}, {"RequestId", "gone-1"}},
                                   Headers{{"Content-Type", "application/json"}}}) {
        SCOPED_TRACE(headers.size() == 2 ? "with RequestId" : "without RequestId");
        const ApiResponse reply = postInvoice(validBody, headers);
        EXPECT_EQ(reply.status, 422);
        EXPECT_EQ(reply.body.toStdString(),
                  R"({"message":"The request is invalid.","modelState":[{"property":"","errors":["1300"]}]})");
        // No id is made up for this refusal: a client that sent none finds none in the reply.
        EXPECT_EQ(reply.header("RequestId"), headers.size() == 2 ? QByteArray("gone-1") : QByteArray());
    }
    const std::vector<int> sent = loggedIns();
    // Other exchanges with the card are allowed here, so the signing instruction is counted
    // instead of asking for an empty log.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x13), 0) << "nothing is signed";
    EXPECT_TRUE(QDir(uidFolder + u"/response"_s).isEmpty());
    EXPECT_TRUE(QDir(uidFolder + u"/outbox"_s).isEmpty());
}

// If the body were read first, its text would lead to a 500 from the parser; if the headers were
// checked first, the id "x y" and the missing content type would lead to their own messages. The
// one fixed refusal for all three header lists shows that the gate precedes both.
TEST_F(CreateInvoiceGateTest, AnIncompleteEnvironmentIsRefusedBeforeTheBodyIsRead)
{
    const auto env = serviceLocator().get<EnvService>();
    // Both steps run on the same service, the second building on the state of the first.
    for (const char *step : {"no environment", "folders but no configuration"}) {
        SCOPED_TRACE(step);
        // The comparison goes through string_view because two plain char pointers would be
        // compared by address.
        if (std::string_view(step) != "no environment") {
            const SecureElement element = testSecureElement("1234");
            ASSERT_TRUE(awaitTask(env->initEnvironment(element.certData.host(), *element.certData.serialNumber)));
        }
        // The expected code follows the state of the service: 2400 while the configuration is
        // incomplete, 1300 once it is there but no configured card stands behind it.
        const std::string code = env->isEnvInitialized() ? "1300" : "2400";
        for (const Headers &headers : {Headers{{"Content-Type", "application/json"}, {"RequestId", "abc"}},
                                       Headers{{"RequestId", "x y"}}, Headers{}}) {
            const ApiResponse reply = postInvoice("not json at all", headers);
            EXPECT_EQ(reply.status, 422);
            EXPECT_EQ(reply.body.toStdString(),
                      R"({"message":"The request is invalid.","modelState":[{"property":"","errors":[")" + code +
                          R"("]}]})");
            // An optional keeps a header that was not sent apart from one sent with an empty
            // value.
            const std::optional<QByteArray> sent = [&]() -> std::optional<QByteArray> {
                for (const auto &[name, value] : headers)
                    if (name == "RequestId")
                        return value;
                return std::nullopt;
            }();
            if (sent) {
                // The id is returned as it came, even "x y", because the gate answers before the
                // id's form is checked.
                EXPECT_EQ(reply.header("RequestId"), *sent);
            } else {
                EXPECT_FALSE(reply.hasHeader("RequestId"));
            }
        }
    }
}
