// Every route of the real program under each of its methods, in each state a point of sale meets
// it in (before the PIN, the PIN entered, with signed invoices, no card) and with the faults a
// client can make, answered as the API description that the program itself serves says: each reply
// goes to a checker that validates its status, media type, headers and body against the
// description's responses and schemas, holds a reply the test names an example for to that example
// of its status, and fails when an operation of the description was never exercised.
#include "virtual_card_fixture.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <iostream>
#include <thread>
#include <tuple>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

// The methods OpenAPI names: the documentation mount answers each of them.
const QList<QByteArray> everyMethod = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"};

// The first reply in raw bytes as a client library would read it; a HEAD's body is whatever
// follows its head.
HttpReply parsedRaw(const QByteArray &raw, bool head)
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
    reply.body = head ? raw.mid(headEnd + 4) : raw.mid(headEnd + 4, reply.header("Content-Length").toLongLong());
    return reply;
}

// Writes raw bytes to the program and reads its first reply: up to the end of its body, or, for a
// HEAD, what comes within a moment of its head. The program is another process, so the wait
// blocks nothing it needs.
HttpReply rawReply(quint16 port, const QByteArray &bytes, bool head)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(bytes);
    QByteArray raw;
    const QDeadlineTimer deadline(10000);
    for (;;) {
        const qsizetype headEnd = raw.indexOf("\r\n\r\n");
        if (headEnd >= 0 && !head
            && raw.size() - headEnd - 4 >= parsedRaw(raw, false).header("Content-Length").toLongLong())
            break;
        const int wait = head && headEnd >= 0 ? 300 : int(deadline.remainingTime());
        if (deadline.hasExpired() || !socket.waitForReadyRead(wait))
            break;
        raw += socket.readAll();
    }
    return parsedRaw(raw + socket.readAll(), head);
}

// A request of the tables below.
struct Request
{
    std::string label;
    QByteArray method;
    QString path;
    QByteArray body = {};
    Headers headers = {};
};

// What a point of sale sends with a sale; Qt's client would name "*" among the languages, which
// the header check refuses.
const Headers saleHeaders{{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}};

// A sale the program refuses, with the status it refuses it with once the card is ready to sign
// and the description's example of that reply, if it shows one (before the card is ready its state
// is answered first).
struct RefusedSale
{
    std::string label;
    QByteArray body;
    Headers headers;
    int readyStatus;
    std::string readyExample = {};
};

const std::vector<RefusedSale> refusedSales = {
    {"empty body", {}, saleHeaders, 422, "emptyBody"},
    {"no Content-Type", saleBody, {{"Accept-Language", "en-US"}}, 422},
    {"Content-Type with a charset", saleBody,
     {{"Content-Type", "application/json; charset=utf-8"}, {"Accept-Language", "en-US"}}, 422},
    {"RequestId of 33 characters", saleBody, saleHeaders + Headers{{"RequestId", QByteArray(33, 'a')}}, 422},
    {"RequestId with a slash", saleBody, saleHeaders + Headers{{"RequestId", "a/b"}}, 422},
    {"Accept-Language malformed", saleBody, {{"Content-Type", "application/json"}, {"Accept-Language", "en-US,*"}}, 422},
    {"no items", R"({"invoiceType":"Normal","transactionType":"Sale","payment":[]})", saleHeaders, 422},
    {"a field of the wrong type", QByteArray(saleBody).replace(R"("Sale")", "true"), saleHeaders, 422},
    {"items not a list", QByteArray(saleBody).replace(R"("items":[)", R"("items":7,"x":[)"), saleHeaders, 422},
    {"an unknown invoice type", QByteArray(saleBody).replace(R"("Normal")", R"("Gift")"), saleHeaders, 422},
    // Bodies that are no invoice at all: not JSON text (cut short, a word, a till's legacy code
    // page, a raw control character, nesting past the bound) or JSON whose top level is no object.
    {"JSON cut short", R"({"invoiceType":)", saleHeaders, 500, "notJson"},
    {"not JSON", "xyz", saleHeaders, 500, "notJson"},
    {"a cashier in a legacy code page", QByteArray(saleBody).replace("Ana", "\xC8" "edo"), saleHeaders, 500, "notJson"},
    {"a raw control character", QByteArray(saleBody).replace("Ana", "A\tna"), saleHeaders, 500, "notJson"},
    {"JSON nested past the bound", QByteArray(100, '[') + QByteArray(100, ']'), saleHeaders, 500, "notJson"},
    {"a list", "[1]", saleHeaders, 500, "notAnObject"},
    {"null", "null", saleHeaders, 500, "notAnObject"},
    {"a text", R"("sale")", saleHeaders, 500, "notAnObject"},
};

// The API's routes under the methods they answer, the invoice id the one stored once ready.
const std::vector<std::pair<QByteArray, QString>> apiRoutes = {
    {"GET", statusPath},
    {"HEAD", statusPath},
    {"GET", u"/api/v3/attention"_s},
    {"GET", u"/api/v3/environment-parameters"_s},
    {"GET", u"/api/v3/invoices/last"_s},
    {"HEAD", u"/api/v3/invoices/last"_s},
    {"GET", u"/api/v3/invoices/contract-1"_s},
    {"POST", u"/api/v3/invoices"_s},
    {"POST", pinPath},
};

// PIN entries that are not the card's PIN.
const std::vector<Request> otherPins = {
    {"PIN empty", "POST", pinPath, R"({"pin":""})"},
    {"PIN of five digits", "POST", pinPath, "12345"},
    {"a wrong PIN", "POST", pinPath, R"({"pin":"9999"})"},
};

// Paths and methods without a route, the empty invoice id among them.
const std::vector<Request> unrouted = {
    {"no route", "GET", u"/api/v3/invoices"_s},
    {"no route", "GET", u"/api/v3/invoices/"_s},
    {"no route", "GET", u"/api/v3/invoices/a/b"_s},
    {"no route", "POST", statusPath},
    {"no route", "DELETE", u"/api/v3/invoices/last"_s},
    {"no route", "GET", u"/no/such/page"_s},
    {"no route", "HEAD", u"/no/such/page"_s},
};

class ApiDescriptionTest : public VirtualCardSuite
{
protected:
    void TearDown() override
    {
        if (rig && !rig->card().isInserted())
            rig->card().insert();
    }

    // Sends the request and keeps the exchange for the checker, with the description's example
    // the reply must be, if any.
    HttpReply send(const std::string &label, const QByteArray &method, const QString &path, const QByteArray &body = {},
                   const Headers &headers = {}, const std::string &example = {})
    {
        return keep(label, method, path, rig->request(method, path, body, headers), example);
    }

    HttpReply send(const std::string &state, const Request &request)
    {
        return send(state + ": " + request.label, request.method, request.path, request.body, request.headers);
    }

    HttpReply sendRaw(const std::string &label, const QByteArray &method, const QString &path, const QByteArray &bytes)
    {
        return keep(label, method, path, rawReply(rig->port(), bytes, method == "HEAD"));
    }

    HttpReply keep(const std::string &label, const QByteArray &method, const QString &path, HttpReply reply,
                   const std::string &example = {})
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
        if (!example.empty())
            m_exchanges.back()["example"] = example;
        return reply;
    }

    // Every route of the description under each of its methods, and the paths and methods it has
    // no route for, as a point of sale may send them in any state; sales that are refused, never one
    // that would be signed. `notReady` names the description's example of the reply every sale gets
    // while the card is not ready to sign; empty once it is.
    void sendEveryRoute(const std::string &state, const QString &invoiceId, const std::string &notReady = {})
    {
        for (const QString &path : {u"/"_s, statusPath, u"/api/v3/attention"_s, u"/api/v3/environment-parameters"_s,
                                    u"/api/v3/invoices/last"_s, u"/api/v3/invoices/"_s + invoiceId,
                                    u"/api/v3/invoices/unknown"_s}) {
            send(state + ": GET " + path.toStdString(), "GET", path);
            send(state + ": HEAD " + path.toStdString(), "HEAD", path);
        }
        for (const Request &pin : otherPins)
            send(state, pin);
        for (const RefusedSale &sale : refusedSales) {
            const HttpReply reply = send(state + ": sale, " + sale.label, "POST", u"/api/v3/invoices"_s, sale.body,
                                         sale.headers, notReady.empty() ? sale.readyExample : notReady);
            EXPECT_EQ(reply.status, notReady.empty() ? sale.readyStatus : 422)
                << state << ", " << sale.label << ": " << reply.body.toStdString();
        }
        for (const Request &request : unrouted)
            EXPECT_EQ(send(state, request).status, 404) << request.path.toStdString();
        for (const QByteArray &method : everyMethod)
            for (const QString &path : {u"/docs"_s, u"/docs/openapi.yaml"_s, u"/docs/index.html"_s})
                send(state + ": docs", method, path);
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
    sendEveryRoute("before the PIN", u"abc"_s, "cardNotConfigured");
    EXPECT_EQ(send("before the PIN: PIN", "POST", pinPath, R"({"pin":"1234"})").body, R"("0100")") << rig->logTail();

    // Ready to sign, nothing signed yet.
    sendEveryRoute("PIN entered", u"abc"_s);
    EXPECT_EQ(send("PIN entered: PIN again", "POST", pinPath, R"({"pin":"1234"})").body, R"("0100")");

    // Two sales signed.
    QByteArray lean = saleBody;
    lean.replace(R"("cashier":"Ana",)", R"("options":{"omitQRCodeGen":"1","omitTextualRepresentation":1},)");
    Headers leanHeaders = saleHeaders;
    leanHeaders.append({QByteArray("RequestId"), QByteArray("Contract-0")});
    EXPECT_EQ(send("sale without QR code and journal", "POST", u"/api/v3/invoices"_s, lean, leanHeaders).status, 200)
        << rig->logTail();
    // The last one stored has no options: they are read back as null.
    const HttpReply signed_ = keep("sale", "POST", u"/api/v3/invoices"_s, rig->postSale("Contract-1"));
    ASSERT_EQ(signed_.status, 200) << signed_.body.toStdString() << rig->logTail();
    ASSERT_TRUE(pollUntil([] {
        return filesIn(rig->cardFolder() + u"/response"_s) == QStringList{u"Contract-0.json"_s, u"Contract-1.json"_s};
    })) << rig->logTail();
    sendEveryRoute("after a sale", u"CONTRACT-1"_s);
    EXPECT_EQ(send("after a sale: PIN again", "POST", pinPath, R"({"pin":"1234"})").body, R"("0100")");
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

    // Requests the server refuses before any route: a broken length, a body or head too large, no
    // Host, broken chunk framing, an expectation it does not know, a name that is not korvena's.
    std::vector<std::pair<QByteArray, QString>> routes = apiRoutes;
    routes.insert(routes.end(), {{"GET", u"/"_s}, {"HEAD", u"/"_s}, {"GET", u"/docs"_s},
                                       {"POST", u"/docs/openapi.yaml"_s}, {"GET", u"/docs/index.html"_s}});
    for (const auto &[method, path] : routes) {
        const QByteArray request = method + ' ' + path.toLatin1() + " HTTP/1.1\r\n";
        sendRaw("a name that is not korvena's", method, path,
                request + "Host: shop-offers.example:8080\r\nContent-Length: 0\r\n\r\n");
        const QByteArray line = request + "Host: 127.0.0.1\r\n";
        sendRaw("Content-Length not a number", method, path, line + "Content-Length: 12a\r\n\r\n");
        sendRaw("two Content-Lengths", method, path, line + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}");
        sendRaw("body over the limit", method, path, line + "Content-Length: 99999999\r\n\r\n");
        sendRaw("head over the limit", method, path, line + "X-Padding: " + QByteArray(70000, 'x') + "\r\n\r\n");
        sendRaw("a chunk size in C's notation", method, path,
                line + "Transfer-Encoding: chunked\r\n\r\n0x2\r\n{}\r\n0\r\n\r\n");
        sendRaw("no Host", method, path, request + "Content-Length: 0\r\n\r\n");
        sendRaw("an expectation other than 100-continue", method, path,
                line + "Expect: gift-wrap\r\nContent-Length: 2\r\n\r\n");
    }
    // HTTP/1.0 may leave the Host out, and is served without it.
    for (const auto &[method, path, body] : std::vector<std::tuple<QByteArray, QString, QByteArray>>{
             {"GET", u"/"_s, {}}, {"GET", statusPath, {}}, {"POST", u"/api/v3/invoices"_s, saleBody}}) {
        const QByteArray request = method + ' ' + path.toLatin1() + " HTTP/1.0\r\nContent-Type: application/json\r\n"
                                 + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        EXPECT_EQ(sendRaw("HTTP/1.0 without a Host", method, path, request).status, 200) << path.toStdString();
    }
    // A web page of another origin, on the API's routes.
    for (const auto &[method, path] : apiRoutes)
        send("a page of another origin", method, path, "9999", {{"Origin", "http://shop-offers.example"}});

    // No card: the card is out before a new program starts.
    rig->card().remove();
    ASSERT_TRUE(rig->harness().waitForCard(false));
    ASSERT_EQ(rig->startNewProgram(false), "");
    sendEveryRoute("no card", u"abc"_s, "noCard");
    send("no card: PIN", "POST", pinPath, R"({"pin":"1234"})");
    send("no card: sale", "POST", u"/api/v3/invoices"_s, saleBody, saleHeaders + Headers{{"RequestId", "no-card"}},
         "noCard");

    // The description as served.
    const QByteArray description = rig->request("GET", u"/docs/openapi.yaml"_s).body;
    ASSERT_TRUE(description.startsWith("openapi: "));

    EXPECT_EQ(checkAgainst(description), "");
}

} // namespace
} // namespace korvena::test
