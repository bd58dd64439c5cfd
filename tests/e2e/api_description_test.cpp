// Every route of the real program, in each state a point of sale meets it in (no card, a card
// before its PIN, ready, with signed invoices) and with the faults a client can make, answered as
// the API description that the program itself serves says: each reply goes to a checker that
// validates its status, media type, headers and body against the description's responses and
// schemas, and that fails when an operation of the description was never exercised.
#include "virtual_card_fixture.h"

#include <QProcess>
#include <QTemporaryDir>

#include <iostream>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

// The methods OpenAPI names: the documentation mount answers each of them.
const QList<QByteArray> everyMethod = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"};

// The first reply in raw bytes as a client library would read it.
HttpReply parsedRaw(const QByteArray &raw)
{
    HttpReply reply;
    reply.status = rawStatus(raw);
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return reply;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            reply.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    reply.body = raw.mid(headEnd + 4, reply.header("Content-Length").toLongLong());
    return reply;
}

class ApiDescriptionTest : public VirtualCardSuite
{
protected:
    void TearDown() override
    {
        if (rig && !rig->card().isInserted())
            rig->card().insert();
    }

    // Sends the request and keeps the exchange for the checker.
    HttpReply send(const std::string &label, const QByteArray &method, const QString &path, const QByteArray &body = {},
                   const Headers &headers = {})
    {
        return keep(label, method, path, rig->request(method, path, body, headers));
    }

    HttpReply sendRaw(const std::string &label, const QByteArray &method, const QString &path, const QByteArray &bytes)
    {
        return keep(label, method, path, parsedRaw(rawExchange(rig->port(), bytes)));
    }

    HttpReply keep(const std::string &label, const QByteArray &method, const QString &path, HttpReply reply)
    {
        EXPECT_NE(reply.status, 0) << label << ": " << reply.error.toStdString() << rig->logTail();
        Json headers = Json::object();
        for (const auto &[name, value] : reply.headers)
            headers[name.toStdString()] = value.toStdString();
        m_exchanges.push_back({{"label", label},
                               {"method", method.toStdString()},
                               {"path", path.toStdString()},
                               {"status", reply.status},
                               {"headers", headers},
                               {"body", reply.body.toStdString()}});
        return reply;
    }

    // The same GET as HEAD too.
    void sendGetAndHead(const std::string &label, const QString &path)
    {
        send(label, "GET", path);
        send(label + " (HEAD)", "HEAD", path);
    }

    // What every state answers the same way, or with the state's own replies.
    void sendReadRoutes(const std::string &state, const QString &invoiceId)
    {
        for (const QString &path : {u"/"_s, statusPath, u"/api/v3/attention"_s, u"/api/v3/environment-parameters"_s,
                                    u"/api/v3/invoices/last"_s, u"/api/v3/invoices/"_s + invoiceId})
            sendGetAndHead(state + ": GET " + path.toStdString(), path);
    }

    // The checker's findings; empty when every reply is one the description gives.
    std::string checkAgainst(const QByteArray &description)
    {
        QTemporaryDir folder;
        const QString yaml = folder.filePath(u"openapi.yaml"_s);
        const QString replies = folder.filePath(u"replies.json"_s);
        QFile yamlFile(yaml);
        QFile repliesFile(replies);
        if (!yamlFile.open(QIODevice::WriteOnly) || !repliesFile.open(QIODevice::WriteOnly))
            return "cannot write the checker's input";
        yamlFile.write(description);
        repliesFile.write(QByteArray::fromStdString(writeJson(m_exchanges)));
        yamlFile.close();
        repliesFile.close();
        QProcess checker;
        checker.setProcessChannelMode(QProcess::MergedChannels);
        checker.start(u"/usr/bin/python3"_s,
                      {qEnvironmentVariable("KORVENA_SOURCE_DIR") + u"/tests/e2e/api_description_check.py"_s, yaml,
                       replies});
        if (!checker.waitForFinished(120000))
            return "the checker did not finish: " + checker.errorString().toStdString();
        const std::string output = checker.readAll().toStdString();
        if (checker.exitStatus() != QProcess::NormalExit || checker.exitCode() != 0)
            return output;
        std::cout << output;
        return {};
    }

    Json m_exchanges = Json::array();
};

TEST_F(ApiDescriptionTest, EveryRouteInEveryStateAnswersAsTheServedDescriptionSays)
{
    // The card read, its PIN not entered yet.
    ASSERT_EQ(rig->startNewProgram(), "");
    ASSERT_EQ(rig->waitForStatus().status, 200) << rig->logTail();
    sendReadRoutes("before the PIN", u"abc"_s);
    send("before the PIN: sale", "POST", u"/api/v3/invoices"_s, saleBody, {{"Content-Type", "application/json"}});
    for (const QByteArray &body : {QByteArray(R"({"pin":""})"), QByteArray("12345"), QByteArray(R"({"pin":"9999"})")})
        send("PIN " + body.toStdString(), "POST", pinPath, body);
    EXPECT_EQ(send("PIN", "POST", pinPath, R"({"pin":"1234"})").body, R"("0100")") << rig->logTail();

    // Ready to sign: the sales a point of sale gets wrong, then two that are signed.
    // Qt's client would name "*" among the languages, which the header check refuses.
    const Headers json{{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}};
    struct Refused { std::string label; QByteArray body; Headers headers; int status; };
    const std::vector<Refused> refused = {
        {"empty body", {}, json, 422},
        {"no Content-Type", saleBody, {{"Accept-Language", "en-US"}}, 422},
        {"Content-Type with a charset", saleBody, {{"Content-Type", "application/json; charset=utf-8"}}, 422},
        {"RequestId of 33 characters", saleBody, {{"Content-Type", "application/json"}, {"RequestId", QByteArray(33, 'a')}}, 422},
        {"RequestId with a slash", saleBody, {{"Content-Type", "application/json"}, {"RequestId", "a/b"}}, 422},
        {"no items", R"({"invoiceType":"Normal","transactionType":"Sale","payment":[]})", json, 422},
        {"malformed JSON", "{\"invoiceType\":", json, 500},
        {"a list, not an object", "[]", json, 500},
    };
    for (const Refused &sale : refused) {
        const HttpReply reply = send("sale: " + sale.label, "POST", u"/api/v3/invoices"_s, sale.body, sale.headers);
        EXPECT_EQ(reply.status, sale.status) << sale.label << ": " << reply.body.toStdString();
    }
    QByteArray lean = saleBody;
    lean.replace(R"("cashier":"Ana",)", R"("options":{"omitQRCodeGen":"1","omitTextualRepresentation":1},)");
    Headers leanHeaders = json;
    leanHeaders.append({QByteArray("RequestId"), QByteArray("Contract-0")});
    EXPECT_EQ(send("sale without QR code and journal", "POST", u"/api/v3/invoices"_s, lean, leanHeaders).status, 200)
        << rig->logTail();
    // The last one stored has no options: they are read back as null.
    const HttpReply signed_ = keep("sale", "POST", u"/api/v3/invoices"_s, rig->postSale("Contract-1"));
    ASSERT_EQ(signed_.status, 200) << signed_.body.toStdString() << rig->logTail();
    ASSERT_TRUE(pollUntil([] {
        return filesIn(rig->cardFolder() + u"/response"_s) == QStringList{u"Contract-0.json"_s, u"Contract-1.json"_s};
    })) << rig->logTail();
    sendReadRoutes("ready", u"CONTRACT-1"_s);
    sendGetAndHead("ready: an id never stored", u"/api/v3/invoices/unknown"_s);
    // A sale the card is still signing: its id asked after, and the sale sent again, meanwhile.
    const int counter = rig->counterInStateFile();
    rig->card().setPace(0, 3000);
    {
        std::jthread till([port = rig->port()] { (void)postInvoiceTo(port, saleBody, {{"RequestId", "Contract-2"}}); });
        ASSERT_TRUE(pollUntil([&] { return rig->counterInStateFile() == counter + 1; })) << rig->logTail();
        EXPECT_EQ(send("while the card signs it", "GET", u"/api/v3/invoices/contract-2"_s).status, 503);
        send("while the card signs it (HEAD)", "HEAD", u"/api/v3/invoices/contract-2"_s);
        EXPECT_EQ(keep("the same sale while the card signs it", "POST", u"/api/v3/invoices"_s,
                       rig->postSale("Contract-2"))
                      .status,
                  503);
    }
    rig->card().setPace(0, 0);

    // Requests the server refuses before any route: a broken length, a body or head too large.
    for (const auto &[method, path] : std::vector<std::pair<QByteArray, QString>>{
             {"GET", u"/"_s}, {"POST", u"/api/v3/invoices"_s}, {"POST", pinPath}}) {
        const QByteArray line = method + ' ' + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        sendRaw("Content-Length not a number", method, path, line + "Content-Length: 12a\r\n\r\n");
        sendRaw("two Content-Lengths", method, path, line + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}");
        sendRaw("body over the limit", method, path, line + "Content-Length: 99999999\r\n\r\n");
        sendRaw("head over the limit", method, path, line + "X-Padding: " + QByteArray(70000, 'x') + "\r\n\r\n");
        const QByteArray request = method + ' ' + path.toLatin1() + " HTTP/1.1\r\n";
        sendRaw("no Host", method, path, request + "Content-Length: 0\r\n\r\n");
        sendRaw("a chunk size in C's notation", method, path,
                request + "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0x2\r\n{}\r\n0\r\n\r\n");
        sendRaw("a name that is not korvena's", method, path,
                request + "Host: shop-offers.example:8080\r\nContent-Length: 0\r\n\r\n");
    }
    // A web page of another origin, on the API's routes.
    for (const auto &[method, path] : std::vector<std::pair<QByteArray, QString>>{
             {"GET", statusPath}, {"POST", u"/api/v3/invoices"_s}, {"POST", pinPath}})
        send("a page of another origin", method, path, "9999", {{"Origin", "http://shop-offers.example"}});

    // No card: the card is out before a new program starts.
    rig->card().remove();
    ASSERT_TRUE(rig->harness().waitForCard(false));
    ASSERT_EQ(rig->startNewProgram(false), "");
    sendReadRoutes("no card", u"abc"_s);
    send("no card: PIN", "POST", pinPath, R"({"pin":"1234"})");
    send("no card: sale", "POST", u"/api/v3/invoices"_s, saleBody,
         {{"Content-Type", "application/json"}, {"RequestId", "no-card"}});

    // Paths and methods without a route, the empty invoice id among them.
    for (const auto &[method, path] : std::vector<std::pair<QByteArray, QString>>{
             {"GET", u"/api/v3/invoices"_s},
             {"GET", u"/api/v3/invoices/"_s},
             {"GET", u"/api/v3/invoices/a/b"_s},
             {"POST", statusPath},
             {"DELETE", u"/api/v3/invoices/last"_s},
             {"GET", u"/no/such/page"_s},
             {"HEAD", u"/no/such/page"_s}}) {
        const HttpReply reply = send("no route", method, path);
        EXPECT_EQ(reply.status, 404) << path.toStdString();
    }

    // The documentation, under every method, and its description as served.
    QByteArray description;
    for (const QByteArray &method : everyMethod) {
        for (const QString &path : {u"/docs"_s, u"/docs/openapi.yaml"_s, u"/docs/index.html"_s}) {
            const HttpReply reply = send("docs", method, path);
            if (method == "GET" && path.endsWith(u".yaml"_s))
                description = reply.body;
        }
    }
    ASSERT_TRUE(description.startsWith("openapi: "));

    EXPECT_EQ(checkAgainst(description), "");
}

} // namespace
} // namespace korvena::test
