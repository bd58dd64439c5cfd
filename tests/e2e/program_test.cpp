#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "program_requests.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

// Another program on the port: it accepts connections and answers every request with 503.
class BusyPeer
{
public:
    BusyPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    [[nodiscard]] bool isListening() const { return m_server.isListening(); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

TEST(ProgramTest, StartsHeadlessAndServesTheApi)
{
    KorvenaProgram korvena;
    ASSERT_TRUE(korvena.start()) << KorvenaProgram::programPath().toStdString();
    ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.diagnostics().toStdString();
    EXPECT_TRUE(korvena.waitForDiagnostic(u"Service running on localhost:%1"_s.arg(korvena.port())))
        << korvena.diagnostics().toStdString();

    const HttpReply head = httpRequest(korvena.port(), "HEAD", u"/"_s);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    const HttpReply missing = httpRequest(korvena.port(), "GET", u"/no/such/page"_s);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Page not found");
    const HttpReply docs = httpRequest(korvena.port(), "GET", u"/DOCS/OPENAPI.YAML"_s);
    EXPECT_EQ(docs.status, 200);
    EXPECT_EQ(docs.header("Content-Type"), "application/x-yaml");

    const HttpReply attention = httpRequest(korvena.port(), "GET", u"/API/V3/Attention"_s);
    EXPECT_EQ(attention.status, 200);
    EXPECT_EQ(attention.header("Content-Type"), "application/json");
    EXPECT_TRUE(attention.body.isEmpty());
    EXPECT_FALSE(attention.hasHeader("RequestId"));

    // Without a card every route answers, and none with 200 but the ones that need no card.
    struct Case { QByteArray method; QString path; int status; QByteArray body; };
    const std::vector<Case> cases = {
        {"GET", u"/api/v3/status"_s, 500,
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["Env is not initialized"]}]})"},
        {"GET", u"/api/v3/environment-parameters"_s, 404,
         R"({"message":"Environment parameters not available","modelState":[{"property":"","errors":["The requested resource was not found"]}]})"},
        {"GET", u"/api/v3/invoices/last"_s, 500,
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["Data directory not found"]}]})"},
        {"GET", u"/api/v3/Invoices/ABC"_s, 500,
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["Data directory not found"]}]})"},
        {"GET", u"/api/v3/invoices"_s, 404, "Page not found"},
        {"POST", u"/api/v3/status"_s, 404, "Page not found"},
        {"GET", u"/api/v3/invoices/a/b"_s, 404, "Page not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const HttpReply reply = httpRequest(korvena.port(), c.method, c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_FALSE(reply.hasHeader("RequestId"));
    }

    // A second korvena finds the first one answering and starts nothing; both keep running.
    KorvenaProgram second(korvena.port());
    ASSERT_TRUE(second.start());
    EXPECT_TRUE(second.waitForDiagnostic(u"already answers"_s)) << second.diagnostics().toStdString();
    EXPECT_FALSE(second.diagnostics().contains(u"is not available"_s));
    EXPECT_TRUE(second.isRunning());
    EXPECT_TRUE(korvena.waitUntilAnswering());
}

TEST(ProgramTest, BusyPortLeavesTheServerDownAndTheProgramRunning)
{
    BusyPeer peer;
    ASSERT_TRUE(peer.isListening());
    const quint16 port = peer.port();

    KorvenaProgram korvena(port);
    ASSERT_TRUE(korvena.start());
    EXPECT_TRUE(korvena.waitForDiagnostic(u"port %1 is not available"_s.arg(port)))
        << korvena.diagnostics().toStdString();
    EXPECT_TRUE(korvena.isRunning()) << "a busy port is no reason to end";
    EXPECT_FALSE(korvena.diagnostics().contains(u"listening on port"_s));
    // The port still belongs to the other program.
    const HttpReply reply = httpRequest(port, "GET", u"/"_s);
    EXPECT_EQ(reply.status, 503);
}

// A start that writes nothing to the logs still cleans them up: days older than 30 go, and the
// error log is kept within its total bound, oldest days first.
TEST(ProgramTest, EveryStartCleansUpTheLogs)
{
    KorvenaProgram korvena;
    const QString logs = korvena.home() + u"/Documents/logs"_s;
    ASSERT_TRUE(QDir().mkpath(logs + u"/errors"_s));
    const QDate today = QDate::currentDate();
    const auto dayFile = [&](const QString &prefix, int daysAgo, qint64 size) {
        const QString path = (prefix == u"esdc_errors_"_s ? logs + u"/errors/"_s : logs + u"/"_s) + prefix
                           + today.addDays(-daysAgo).toString(u"yyyy-MM-dd"_s) + u".jsonl"_s;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}\n");
        EXPECT_TRUE(file.resize(size));    // sparse: the size counts, not the room it takes
        return path;
    };
    const QString oldError = dayFile(u"esdc_errors_"_s, 40, 3);
    const QString oldLifecycle = dayFile(u"app_log_"_s, 40, 3);
    // 82 MiB of error log over the last eleven days.
    QStringList recent;
    for (int daysAgo = 2; daysAgo <= 12; ++daysAgo)
        recent.append(dayFile(u"esdc_errors_"_s, daysAgo, qint64(82) * 1024 * 1024 / 11));
    const auto totalErrorLog = [&] {
        qint64 total = 0;
        for (const QFileInfo &file : QDir(logs + u"/errors"_s).entryInfoList(QDir::Files))
            total += file.size();
        return total;
    };

    ASSERT_TRUE(korvena.start());
    ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.logTail();
    EXPECT_TRUE(pollUntil([&] { return !QFile::exists(oldError) && !QFile::exists(oldLifecycle); }))
        << korvena.logTail();
    EXPECT_TRUE(pollUntil([&] { return totalErrorLog() <= qint64(64) * 1024 * 1024; })) << korvena.logTail();
    EXPECT_FALSE(QFile::exists(recent.last())) << "the oldest day goes first";
    EXPECT_TRUE(QFile::exists(recent.first()));
}

// Without pcscd the operator reads why card work fails; the sales a till posts then fail at once.
TEST(ProgramTest, APcscdThatIsNotRunningIsNamedInTheDiagnosticLog)
{
    KorvenaProgram korvena;
    ASSERT_TRUE(korvena.start());
    ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.logTail();
    EXPECT_TRUE(korvena.waitForDiagnostic(u"pcscd is not running"_s)) << korvena.logTail();
}

// A korvena whose plug-in does not load signs, but reaches no back end: it says so once at its
// start, why and where it looked, in the diagnostic log and the error log, before any PIN.
TEST(ProgramTest, APluginThatDoesNotLoadIsToldAtTheStart)
{
    struct Case { const char *what; bool named; };
    for (const Case &c : {Case{"the setting names a missing file", true},
                          Case{"a program with no plug-in beside it or installed", false}}) {
        SCOPED_TRACE(c.what);
        KorvenaProgram korvena;
        QStringList places;
        if (c.named) {
            places = {korvena.home() + u"/nowhere/libpavise.so"_s};
            korvena.setEnvironment(u"KORVENA_PAVISE_PATH"_s, places.first());
        } else {
            // A copy of the program in a folder of its own, as a build that made no plug-in leaves it.
            const QString folder = korvena.home() + u"/bin"_s;
            ASSERT_TRUE(QDir().mkpath(folder));
            places = {folder + u"/libpavise.so"_s, korvena.home() + u"/lib/"_s};
            korvena.setLauncher({u"sh"_s, u"-c"_s, uR"(cp "$1" "$0" && exec "$0")"_s, folder + u"/korvena"_s});
        }
        ASSERT_TRUE(korvena.start());
        ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.logTail();
        ASSERT_TRUE(korvena.waitForDiagnostic(u"No plug-in loads"_s)) << korvena.logTail();
        const QString diagnostics = korvena.diagnostics();
        EXPECT_EQ(diagnostics.count(u"No plug-in loads"_s), 1) << korvena.logTail();
        for (const QString &place : places)
            EXPECT_TRUE(diagnostics.contains(place)) << place.toStdString() << korvena.logTail();
        EXPECT_TRUE(diagnostics.contains(u"cannot open shared object file"_s)) << korvena.logTail();

        std::vector<Json> entries;
        EXPECT_TRUE(pollUntil([&] {
            entries = errorLogEntries(korvena.home(), "INITIALIZATION_ERROR");
            return !entries.empty();
        })) << korvena.logTail();
        ASSERT_EQ(entries.size(), 1u);
        const QString message = QString::fromStdString(entries[0].value("message", ""));
        EXPECT_TRUE(message.startsWith(u"No plug-in loads"_s)) << message.toStdString();
        EXPECT_TRUE(message.contains(places.first())) << message.toStdString();
        EXPECT_EQ(entries[0].value("level", ""), "error");
    }
}

} // namespace
} // namespace korvena::test
