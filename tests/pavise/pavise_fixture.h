#pragma once

#include "host/plugin_host.h"

#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvena::test {

// The back-end test server (tools/backend_server) on a free loopback port.
class BackendServer
{
public:
    struct Options
    {
        std::filesystem::path cert; // empty: the test PKI's certificate for "localhost"
        std::filesystem::path key;
    };
    explicit BackendServer(Options options);
    BackendServer() : BackendServer(Options{}) {}
    ~BackendServer();

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string url(const std::string &path, const std::string &host = "localhost") const;
    // Every request so far, oldest first.
    [[nodiscard]] std::vector<nlohmann::ordered_json> requests() const;
    // The bytes that /raw/<name> and /raw-open/<name> answer.
    void setAnswer(const std::string &name, const std::string &bytes);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// The plug-in loaded through korvena's host, with its settings pointed at the test PKI.
class PaviseChannel
{
public:
    struct Options
    {
        bool trustTestCa = true;
        int timeoutSeconds = 0; // 0: the default
        bool debugOutput = true; // written to a file that debugOutput() reads
    };
    explicit PaviseChannel(Options options);
    PaviseChannel() : PaviseChannel(Options{}) {}

    // Runs the call to its end on the event loop (20 s at most).
    MethodResponse call(const std::string &method, host::CodecValue arguments = host::CodecValue());
    [[nodiscard]] std::string debugOutput() const;
    void clearDebugOutput();

    static std::filesystem::path testPki();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PluginHost> m_host;
};

host::CodecValue map(std::initializer_list<std::pair<const char *, host::CodecValue>> entries);
std::string readFile(const std::filesystem::path &file);

} // namespace korvena::test
