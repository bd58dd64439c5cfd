// Broken input against POST /api/v3/invoices through the real HTTP server on loopback, with a
// configured card behind it: every request is answered, none with 200, and the server stays up.
#include "fiscal/configured_card_fixture.h"

#include "server/sdc_server.h"
#include "support/http_client.h"
#include "server/api_http_server.h"
#include "utils/json_writer.h"

#include <QDir>

#include <string>
#include <vector>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Wraps inner in depth pairs of open and close, built as plain text without recursion. With "["
// and "]" and a depth of 3 it gives [[[]]]; with {"a": and }, a depth of 2 and the inner "1" it
// gives {"a":{"a":1}}.
QByteArray nested(const char *open, const char *close, int depth, const QByteArray &inner = {})
{
    return QByteArray(open).repeated(depth) + inner + QByteArray(close).repeated(depth);
}

// Both arguments are pasted in as raw JSON text and nothing checks them, so a caller can break a
// single field and keep the rest valid. The default payment of 1.5 covers one item of quantity 1
// at 1.5; a test that wants a well-formed invoice must keep the two in step.
QByteArray invoiceWith(const QByteArray &itemsJson, const QByteArray &paymentJson = R"([{"amount":1.5,"paymentType":"Cash"}])")
{
    return R"({"cashier":"Ana","invoiceType":"Normal","transactionType":"Sale","items":)" + itemsJson +
           R"(,"payment":)" + paymentJson + "}";
}

// The numbers are passed as text, not as double, so that spellings a double can't hold reach the
// server unchanged: 1e400, a 30-digit integer, or "1" with its quotes.
QByteArray item(const QByteArray &quantity, const QByteArray &unitPrice, const QByteArray &totalAmount)
{
    return R"({"name":"Tea","labels":["A"],"quantity":)" + quantity + R"(,"unitPrice":)" + unitPrice +
           R"(,"totalAmount":)" + totalAmount + "}";
}

// Every test gets a server of its own in front of a configured card, so files and state from one
// test don't show up in the next. Within a test, all requests share that one server.
class InvoiceEndpointRobustness : public test::ConfiguredCardTest
{
protected:
    void SetUp() override
    {
        // The order matters: the base fixture first, then the card, then the server that is to
        // find the card configured.
        test::ConfiguredCardTest::SetUp();
        m_uidFolder = configureCard();
        // Port 0 leaves the choice of a free port to the system, so port() means something only
        // once start() has completed.
        m_server = std::make_unique<SdcServer>(u"0"_s);
        awaitTask(m_server->start());
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_NE(m_server->port(), 0);
        // Cleared last, so that entries from configuring the card and starting the server don't
        // count towards the test.
        harness().card().clearLog();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the server is stopped and destroyed while everything the base
        // fixture provides still exists.
        awaitTask(m_server->stop());
        m_server.reset();
        test::ConfiguredCardTest::TearDown();
    }

    // Qt's client sends "Accept-Language: en-US,*" of its own, which the header check refuses.
    static inline const Headers jsonHeaders{{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}};

    // A header list passed in replaces the defaults altogether; nothing is merged. A test that
    // changes one header has to bring the others along.
    test::HttpReply post(const QByteArray &body, const Headers &headers = jsonHeaders)
    {
        return test::httpRequest(m_server->port(), "POST", u"/api/v3/invoices"_s, body, headers);
    }
    // Called after a refusal, to show that the bad request left the server able to answer an
    // ordinary one.
    void expectAlive()
    {
        const test::HttpReply reply = test::httpRequest(m_server->port(), "GET", u"/"_s);
        EXPECT_EQ(reply.status, 200) << reply.error.toStdString();
        EXPECT_EQ(reply.body, "OK");
    }
    // A JSON error body in valid UTF-8, as any client can read it.
    static void expectErrorBody(const test::HttpReply &reply)
    {
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        // fromUtf8 puts U+FFFD in place of invalid bytes, so a body that isn't UTF-8 comes back
        // different: a lone FF would return as EF BF BD.
        EXPECT_TRUE(QString::fromUtf8(reply.body).toUtf8() == reply.body) << "not UTF-8";
        try {
            const Json body = parseJson(reply.body.toStdString());
            EXPECT_TRUE(body["message"].is_string());
            EXPECT_TRUE(body["modelState"].is_array());
        } catch (const std::exception &e) {
            // A body that can't be parsed becomes an ordinary failure instead of an exception, so
            // a loop over many cases goes on to the next one.
            ADD_FAILURE() << e.what() << ": " << reply.body.left(300).toStdString();
        }
    }

    QString m_uidFolder;
    std::unique_ptr<SdcServer> m_server;
};

} // namespace

// The expected status tells two kinds of refusal apart: 500 where the bytes can't be read as a
// JSON object, 422 where they can but the values in it are not acceptable.
TEST_F(InvoiceEndpointRobustness, BrokenBodiesAreRefused)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        int status;
    };
    // 8 MiB, which is 8,388,608 bytes. The rows that use it expect 422 or 500 and not 413, so it
    // has to stay below the server's limit on request size.
    const QByteArray huge(8 << 20, 'x');
    // The NUL row gives its length of 17 because a QByteArray made from a plain literal would end
    // at the zero byte. Repeated items carry a trailing comma and a last one is added without it,
    // so the lists stay valid JSON: 19 + 1 lines of 999999999999.99 add up to 19999999999999.80,
    // and 600 + 1 make 601 items.
    const std::vector<Case> cases = {
        {"not JSON", "hello", 500},
        {"truncated", R"({"cashier":"Ana","items":[)", 500},
        {"trailing garbage", invoiceWith("[]") + "x", 500},
        {"JSON array", "[]", 500},
        {"JSON text", R"("invoice")", 500},
        {"JSON number", "42", 500},
        {"JSON null", "null", 500},
        {"array nested 100000 deep", nested("[", "]", 100000), 500},
        // Nesting beyond any record is refused as malformed before anything copies it.
        {"object nested 100000 deep", nested(R"({"a":)", "}", 100000, "1"), 500},
        {"cashier nested 100000 deep", R"({"cashier":)" + nested("[", "]", 100000) + "}", 500},
        {"labels nested 100000 deep",
         invoiceWith(R"([{"name":"Tea","quantity":1,"unitPrice":1.5,"totalAmount":1.5,"labels":)" +
                     nested("[", "]", 100000) + "}]"),
         500},
        {"cashier nested a little", R"({"cashier":)" + nested("[", "]", 20) + "}", 422},
        {"invalid UTF-8 in a text", "{\"cashier\":\"\xff\xfe\"}", 500},
        {"invalid UTF-8 outside a text", "\xc3{}", 500},
        {"encoded surrogate", "{\"cashier\":\"\xed\xa0\x80\"}", 500},
        {"lone surrogate escape", R"({"cashier":"\ud800"})", 500},
        {"NUL inside a text", QByteArray("{\"cashier\":\"a\0b\"}", 17), 500},
        {"huge cashier", R"({"cashier":")" + huge + R"(","invoiceType":"Normal","transactionType":"Sale"})", 422},
        {"huge item name", invoiceWith(R"([{"name":")" + huge + R"(","labels":["A"],"quantity":1,"unitPrice":1.5,"totalAmount":1.5}])"), 422},
        {"huge unterminated text", R"({"cashier":")" + huge, 500},
        {"number beyond double", invoiceWith("[" + item("1e400", "1.5", "1.5") + "]"), 500},
        {"integer beyond 64 bits", invoiceWith("[" + item("1", "1.5", "123456789012345678901234567890") + "]"), 422},
        {"negative quantity", invoiceWith("[" + item("-1", "1.5", "1.5") + "]"), 422},
        {"price beyond the limit", invoiceWith("[" + item("1", "1e308", "1e308") + "]"), 422},
        // Each line within its limit, the sum beyond the card's 7-byte amount: refused before
        // the card is asked.
        {"total beyond the card's amount field",
         invoiceWith("[" + (item("1", "999999999999.99", "999999999999.99") + ",").repeated(19) +
                         item("1", "999999999999.99", "999999999999.99") + "]",
                     R"([{"amount":1.5,"paymentType":"Cash"}])"),
         422},
        {"items not a list", invoiceWith(R"("x")"), 422},
        {"payment not a list", invoiceWith("[" + item("1", "1.5", "1.5") + "]", "{}"), 422},
        {"quantity as text", invoiceWith("[" + item(R"("1")", "1.5", "1.5") + "]"), 422},
        {"invoice type as boolean", R"({"invoiceType":true,"transactionType":"Sale"})", 422},
        {"options as list", R"({"invoiceType":"Normal","transactionType":"Sale","options":[]})", 422},
        {"payment type out of range", invoiceWith("[" + item("1", "1.5", "1.5") + "]", R"([{"amount":1.5,"paymentType":99}])"), 422},
        {"far too many items", invoiceWith("[" + (item("1", "1.5", "1.5") + ",").repeated(600) + item("1", "1.5", "1.5") + "]"), 422},
    };
    // All cases go to the same server in turn, so damage done by one would also show in those
    // after it. The name in the trace tells which case failed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const test::HttpReply reply = post(c.body);
        EXPECT_EQ(reply.status, c.status) << reply.error.toStdString() << reply.body.left(300).toStdString();
        expectErrorBody(reply);
        expectAlive();
    }
    // One look after the loop covers every case, since a stored response from any of them would
    // still be in the folder.
    EXPECT_TRUE(QDir(m_uidFolder + u"/response"_s).isEmpty()) << "nothing was signed";
}

TEST_F(InvoiceEndpointRobustness, BrokenHeadersAreRefused)
{
    // A valid invoice, so that only the headers can be the reason for a refusal.
    const QByteArray body = invoiceWith("[" + item("1", "1.5", "1.5") + "]");
    struct Case
    {
        const char *name;
        QByteArray header;
        QByteArray value;
        // The header that the first modelState entry of the answer has to name.
        const char *property;
    };
    const std::vector<Case> cases = {
        {"no content type", "Content-Type", "", "Content-Type"},
        {"plain text", "Content-Type", "text/plain", "Content-Type"},
        {"content type with charset", "Content-Type", "application/json; charset=utf-8", "Content-Type"},
        {"id of 10000 characters", "RequestId", QByteArray(10000, 'A'), "RequestId"},
        {"id with a slash", "RequestId", "a/b", "RequestId"},
        {"id with a space", "RequestId", "a b", "RequestId"},
        {"id with dots", "RequestId", "..", "RequestId"},
        {"id not ASCII", "RequestId", "\xd0\x96", "RequestId"},
        {"id not UTF-8", "RequestId", "\xff", "RequestId"},
        {"language wildcard", "Accept-Language", "*", "Accept-Language"},
        {"language of 10000 characters", "Accept-Language", QByteArray(10000, 'e'), "Accept-Language"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults without the header under test, so its broken value replaces the good one
        // and isn't sent beside it. For "text/plain" that leaves Accept-Language plus the new
        // Content-Type; RequestId is not a default, so both defaults stay.
        Headers headers;
        for (const auto &[name, value] : jsonHeaders)
            if (name != c.header)
                headers.append({name, value});
        // An empty value means the header is left out, not sent empty; this is how "no content
        // type" works.
        if (!c.value.isEmpty())
            headers.append({c.header, c.value});
        const test::HttpReply reply = post(body, headers);
        EXPECT_EQ(reply.status, 422) << reply.error.toStdString() << reply.body.left(300).toStdString();
        expectErrorBody(reply);
        const Json answer = parseJson(reply.body.toStdString());
        EXPECT_EQ(answer["message"], "Invalid request headers.");
        EXPECT_EQ(answer["modelState"][0]["property"], c.property);
    }
    // Raw requests a client library would not send.
    const QByteArray raw = "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                           "RequestId: first\r\nRequestId: a/../b\r\nContent-Length: " +
                           QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // RequestId is sent twice, a plain name first and then one with path parts.
    const QByteArray reply = test::rawExchange(m_server->port(), raw, 3000, 20000);
    const int status = test::rawStatus(reply);
    EXPECT_TRUE(status == 200 || status == 422) << reply.left(300).toStdString();
    // Either answer is accepted, but the disk must agree with it: 200 leaves exactly first.json,
    // 422 leaves nothing. The check also covers the loop above, as a file stored by any of its
    // requests would be listed too.
    EXPECT_EQ(QDir(m_uidFolder + u"/response"_s).entryList(QDir::Files),
              status == 200 ? QStringList{u"first.json"_s} : QStringList{});
    expectAlive();
}

TEST_F(InvoiceEndpointRobustness, OtherMethodsFindNoRoute)
{
    // BREW is no standard method, so names the server can't know are covered as well.
    for (const QByteArray method : {"GET", "HEAD", "PUT", "DELETE", "PATCH", "OPTIONS", "BREW"}) {
        SCOPED_TRACE(method.toStdString());
        const test::HttpReply reply =
            test::httpRequest(m_server->port(), method, u"/api/v3/invoices"_s, "{}", jsonHeaders);
        EXPECT_EQ(reply.status, 404);
        // An answer to HEAD carries no body, so there is no text to compare.
        if (method != "HEAD") {
            EXPECT_EQ(reply.body, "Page not found");
        }
    }
    EXPECT_TRUE(loggedIns().empty());
    expectAlive();
}

TEST_F(InvoiceEndpointRobustness, BodiesBeyondTheBoundAreRefusedWith413)
{
    // Sent as a client that writes on without waiting; the answer comes before the body ends.
    const auto rawPost = [&](const QByteArray &body) {
        const QByteArray head = "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        return test::rawExchange(m_server->port(), head + body, 3000, 30000);
    };
    // 64 MiB of text inside well-formed JSON, so its size is what gets it refused, not its syntax.
    const QByteArray bigText = R"({"cashier":")" + QByteArray(64 << 20, 'x') + R"(","invoiceType":"Normal","transactionType":"Sale"})";
    const QByteArray refused = rawPost(bigText);
    EXPECT_EQ(test::rawStatus(refused), 413) << refused.left(200).toStdString();
    // The raw reply still has its status line and headers in front, so the body is compared at the
    // end.
    EXPECT_TRUE(refused.endsWith("Payload Too Large"));
    // One byte over the default limit, taken from HttpServerLimits so that the test follows a
    // change of it. The bytes are not JSON, which would give 500 if they were parsed; 413 shows
    // that the size is judged first.
    const QByteArray justOver(HttpServerLimits{}.maxRequestBytes + 1, '\x01');
    EXPECT_EQ(test::rawStatus(rawPost(justOver)), 413);
    expectAlive();
    EXPECT_TRUE(loggedIns().empty());

    // And the next invoice is signed as usual.
    const test::HttpReply signedReply = post(invoiceWith("[" + item("1", "1.5", "1.5") + "]"));
    // This is the body BrokenHeadersAreRefused sends, so the 200 also confirms that only the
    // headers were refused there.
    EXPECT_EQ(signedReply.status, 200) << signedReply.body.left(300).toStdString();
}
