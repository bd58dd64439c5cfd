// The README's sale sent by each HTTP client stack that point-of-sale software is written with
// (tools/http_clients), against the real program on the virtual card: each gets its signed invoice,
// those that wait for 100 Continue before they send the body too.
#include "virtual_card_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

// The sale of the README's trial, as it is written there.
const QByteArray readmeSale = R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Ana",
       "items":[{"name":"Cookies","labels":["A"],"quantity":2,"unitPrice":55.01,"totalAmount":110.02}],
       "payment":[{"amount":110.02,"paymentType":"Cash"}]})";

// What a client process did: its exit code (-1 when it did not finish), its output and how long it took.
struct ClientRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    qint64 elapsedMs = 0;
};

// One client: the program and its arguments, in which {url}, {body} (the sale's file) and {id}
// (the request id) stand for what the sale is sent with.
struct Client
{
    std::string name;
    QString program;
    QStringList arguments;
};

class ClientStacksTest : public VirtualCardSuite
{
protected:
    static void SetUpTestSuite()
    {
        rig = std::make_unique<ProgramOnVirtualCard>();
        failure = rig->startReadyToSign();
        saleFolder = std::make_unique<QTemporaryDir>();
        QFile sale(saleFile());
        if (failure.empty() && (!sale.open(QIODevice::WriteOnly) || sale.write(readmeSale) != readmeSale.size()))
            failure = "cannot write the sale's file";
    }
    static void TearDownTestSuite()
    {
        VirtualCardSuite::TearDownTestSuite();
        saleFolder.reset();
    }

    static QString saleFile() { return saleFolder->filePath(u"sale.json"_s); }
    static QString clients() { return qEnvironmentVariable("KORVENA_SOURCE_DIR") + u"/tools/http_clients/"_s; }
    static Client python(const QString &stack)
    {
        return {"Python " + stack.toStdString(), u"/usr/bin/python3"_s,
                {clients() + u"sale.py"_s, stack, u"{url}"_s, u"{body}"_s, u"{id}"_s}};
    }
    static Client node(const QString &stack)
    {
        return {"Node.js " + stack.toStdString(), u"node"_s, {clients() + u"sale.js"_s, stack, u"{url}"_s, u"{body}"_s, u"{id}"_s}};
    }
    static Client java(const QString &stack)
    {
        return {"Java " + stack.toStdString(), u"java"_s, {clients() + u"Sale.java"_s, stack, u"{url}"_s, u"{body}"_s, u"{id}"_s}};
    }

    // Runs the client with the sale under that request id.
    static ClientRun run(const Client &client, const QString &requestId)
    {
        QStringList arguments;
        for (QString argument : client.arguments)
            arguments << argument.replace(u"{url}"_s, u"http://127.0.0.1:%1/api/v3/invoices"_s.arg(rig->port()))
                             .replace(u"{body}"_s, saleFile())
                             .replace(u"{id}"_s, requestId);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : {u"http_proxy"_s, u"HTTP_PROXY"_s, u"all_proxy"_s, u"ALL_PROXY"_s})
            environment.remove(name);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(clients());
        QElapsedTimer elapsed;
        elapsed.start();
        process.start(client.program, arguments);
        ClientRun result;
        if (!process.waitForStarted(10000)) {
            result.errors = "not started: " + process.errorString().toUtf8() + " (scripts/install-deps installs it)";
            return result;
        }
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished(5000);
        } else if (process.exitStatus() == QProcess::NormalExit) {
            result.exitCode = process.exitCode();
        }
        result.elapsedMs = elapsed.elapsed();
        result.output = process.readAllStandardOutput();
        result.errors = process.readAllStandardError();
        return result;
    }

    // The client's reply is the signed invoice, and the invoice is kept under its request id.
    static void expectSigned(const Client &client, const ClientRun &run, const QString &requestId)
    {
        SCOPED_TRACE(client.name);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString() << run.output.toStdString() << rig->logTail();
        const Json invoice = parsed(run.output);
        ASSERT_TRUE(invoice.is_object()) << run.output.toStdString();
        EXPECT_FALSE(invoice.value("invoiceNumber", "").empty()) << run.output.toStdString();
        EXPECT_TRUE(pollUntil([&] { return QFile::exists(rig->cardFolder() + u"/response/"_s + requestId + u".json"_s); },
                              std::chrono::seconds(10)));
    }

    static inline std::unique_ptr<QTemporaryDir> saleFolder;
};

TEST_F(ClientStacksTest, ClientsThatWaitFor100ContinueGetTheirSaleSignedWithoutWaitingForIt)
{
    // curl sends the body after its own time-out when no 100 comes: 30 s here, so a sale that
    // comes back well before had its 100.
    const Client curl{"curl", u"curl"_s,
                      {u"-sS"_s, u"-v"_s, u"--fail-with-body"_s, u"-H"_s, u"Expect: 100-continue"_s,
                       u"--expect100-timeout"_s, u"30"_s, u"-H"_s, u"Content-Type: application/json"_s, u"-H"_s,
                       u"RequestId: {id}"_s, u"-H"_s, u"Accept-Language: en-US"_s, u"--data-binary"_s, u"@{body}"_s,
                       u"{url}"_s}};
    const ClientRun curlRun = run(curl, u"expect-curl"_s);
    expectSigned(curl, curlRun, u"expect-curl"_s);
    EXPECT_TRUE(curlRun.errors.contains("< HTTP/1.1 100 Continue")) << curlRun.errors.toStdString();
    EXPECT_LT(curlRun.elapsedMs, 20000) << "curl waited for its 100";

    // These send the body only once the 100 has come.
    int n = 0;
    for (const Client &client : {java(u"HttpClient-expect"_s), node(u"http-expect"_s)}) {
        const QString requestId = u"expect-%1"_s.arg(++n);
        expectSigned(client, run(client, requestId), requestId);
    }
}

TEST_F(ClientStacksTest, EveryClientStackGetsTheReadmeSaleSigned)
{
    const QStringList headers{u"Content-Type: application/json"_s, u"RequestId: {id}"_s, u"Accept-Language: en-US"_s};
    QStringList curlArguments{u"-sS"_s, u"--fail-with-body"_s, u"-X"_s, u"POST"_s, u"{url}"_s};
    QStringList wgetArguments{u"-q"_s, u"-O"_s, u"-"_s, u"--content-on-error"_s};
    for (const QString &header : headers) {
        curlArguments << u"-H"_s << header;
        wgetArguments << u"--header="_s + header;
    }
    curlArguments << u"-d"_s << QString::fromUtf8(readmeSale);
    wgetArguments << u"--post-file={body}"_s << u"{url}"_s;

    const std::vector<Client> clients = {
        {"curl", u"curl"_s, curlArguments},
        {"wget", u"wget"_s, wgetArguments},
        python(u"http.client"_s),
        python(u"urllib"_s),
        python(u"requests"_s),
        python(u"httpx"_s),
        python(u"aiohttp"_s),
        node(u"fetch"_s),
        node(u"http"_s),
        node(u"axios"_s),
        java(u"HttpClient"_s),
        java(u"HttpURLConnection"_s),
    };
    int n = 0;
    for (const Client &client : clients) {
        const QString requestId = u"client-%1"_s.arg(++n);
        expectSigned(client, run(client, requestId), requestId);
    }
}

} // namespace
} // namespace korvena::test
