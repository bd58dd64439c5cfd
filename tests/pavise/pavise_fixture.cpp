#include "pavise_fixture.h"

#include "support/await_task.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace korvena::test {

namespace {

QString path(const std::filesystem::path &p)
{
    return QString::fromStdString(p.string());
}

} // namespace

std::filesystem::path PaviseChannel::testPki()
{
    return KORVENA_TEST_PKI_DIR;
}

std::string readFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

host::CodecValue map(std::initializer_list<std::pair<const char *, host::CodecValue>> entries)
{
    host::CodecMap result;
    for (const auto &[key, value] : entries)
        result.emplace_back(host::CodecValue(key), value);
    return host::CodecValue(std::move(result));
}

BackendServer::BackendServer(Options options)
{
    const std::filesystem::path pki = PaviseChannel::testPki();
    const std::filesystem::path cert = options.cert.empty() ? pki / "server.pem" : options.cert;
    const std::filesystem::path key = options.key.empty() ? pki / "server.key.pem" : options.key;
    QDir(m_dir.path()).mkdir(u"answers"_s);
    m_process.setProgram(QString::fromUtf8(KORVENA_BACKEND_SERVER));
    m_process.setArguments({u"--cert"_s, path(cert), u"--key"_s, path(key), u"--ca"_s, path(pki / "ca.pem"),
                            u"--log"_s, m_dir.filePath(u"requests.log"_s), u"--answers"_s,
                            m_dir.filePath(u"answers"_s)});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(5000) || !m_process.waitForReadyRead(5000))
        throw std::runtime_error("the back-end test server did not start");
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("PORT "))
        throw std::runtime_error("the back-end test server said: " + line.toStdString());
    m_port = line.mid(5).toInt();
}

BackendServer::~BackendServer()
{
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(3000);
}

std::string BackendServer::url(const std::string &path, const std::string &host) const
{
    return "https://" + host + ":" + std::to_string(m_port) + path;
}

std::vector<nlohmann::ordered_json> BackendServer::requests() const
{
    std::vector<nlohmann::ordered_json> result;
    std::ifstream in(m_dir.filePath(u"requests.log"_s).toStdString());
    for (std::string line; std::getline(in, line);)
        result.push_back(nlohmann::ordered_json::parse(line));
    return result;
}

void BackendServer::setAnswer(const std::string &name, const std::string &bytes)
{
    std::ofstream out(m_dir.filePath(u"answers/"_s + QString::fromStdString(name)).toStdString(), std::ios::binary);
    out << bytes;
}

PaviseChannel::PaviseChannel(Options options)
{
    // The client reads its settings once, when the plug-in registers.
    if (options.trustTestCa)
        qputenv("KORVENA_CA_FILE", QFile::encodeName(path(testPki() / "ca.pem")));
    else
        qunsetenv("KORVENA_CA_FILE");
    if (options.timeoutSeconds > 0)
        qputenv("KORVENA_NET_TIMEOUT_S", QByteArray::number(options.timeoutSeconds));
    else
        qunsetenv("KORVENA_NET_TIMEOUT_S");
    if (options.debugOutput)
        qputenv("KORVENA_PAVISE_DEBUG", QFile::encodeName(m_dir.filePath(u"debug.log"_s)));
    else
        qunsetenv("KORVENA_PAVISE_DEBUG");
    m_host = std::make_unique<PluginHost>();
    if (!m_host->load(QString::fromUtf8(PAVISE_PATH)))
        throw std::runtime_error(m_host->errorString().toStdString());
}

MethodResponse PaviseChannel::call(const std::string &method, host::CodecValue arguments)
{
    return awaitTask(m_host->invokeMethod(u"smart_card_ssl"_s, QString::fromStdString(method), std::move(arguments)),
                     std::chrono::seconds(20));
}

std::string PaviseChannel::debugOutput() const
{
    return readFile(m_dir.filePath(u"debug.log"_s).toStdString());
}

void PaviseChannel::clearDebugOutput()
{
    QFile::remove(m_dir.filePath(u"debug.log"_s));
}

} // namespace korvena::test
