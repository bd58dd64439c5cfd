/*
 * Loads the plug-in into a host with the settings a test asks for and passes method calls to it.
 * The constructor turns its options into environment variables, then creates the host and loads
 * the plug-in, in that order, because the settings are read during registration. Calls go out on
 * the smart_card_ssl channel and are awaited there, while the debug log is read back from a file
 * in the fixture's temporary directory.
 */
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
    // Pairs are appended in the order given, and a repeated key is not merged.
    for (const auto &[key, value] : entries)
        result.emplace_back(host::CodecValue(key), value);
    return host::CodecValue(std::move(result));
}

PaviseChannel::PaviseChannel(Options options)
{
    // The client reads its settings once, when the plug-in registers.
    if (!options.caFile.empty())
        qputenv("KORVENA_CA_FILE", QFile::encodeName(path(options.caFile)));
    else if (options.trustTestCa)
        qputenv("KORVENA_CA_FILE", QFile::encodeName(path(testPki() / "ca.pem")));
    else
        qunsetenv("KORVENA_CA_FILE");
    // The verbatim setting wins, so a test can pass text that is no number. With neither value
    // given the variable is removed, or the one set by an earlier fixture in this process would
    // still apply.
    if (options.timeoutSetting)
        qputenv("KORVENA_NET_TIMEOUT_S", options.timeoutSetting);
    else if (options.timeoutSeconds > 0)
        qputenv("KORVENA_NET_TIMEOUT_S", QByteArray::number(options.timeoutSeconds));
    else
        qunsetenv("KORVENA_NET_TIMEOUT_S");
    if (options.debugOutput)
        qputenv("KORVENA_PAVISE_DEBUG", QFile::encodeName(m_dir.filePath(u"debug.log"_s)));
    else
        qunsetenv("KORVENA_PAVISE_DEBUG");
    m_host = std::make_unique<PluginHost>();
    if (options.cardTurn)
        m_host->setCardTurn(options.cardTurn);
    // A failed load throws, so no test runs against a host without its plug-in.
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
