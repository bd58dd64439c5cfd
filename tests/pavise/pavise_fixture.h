#pragma once

#include "host/plugin_host.h"
#include "support/backend_server.h"

#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvena::test {

// The plug-in loaded through korvena's host, with its settings pointed at the test PKI.
class PaviseChannel
{
public:
    struct Options
    {
        bool trustTestCa = true;
        std::filesystem::path caFile{}; // the extra CA file instead of the test CA's
        int timeoutSeconds = 0; // 0: the default
        const char *timeoutSetting = nullptr; // KORVENA_NET_TIMEOUT_S as written, over timeoutSeconds
        bool debugOutput = true; // written to a file that debugOutput() reads
        PluginHost::CardTurn cardTurn{}; // the host's card turns; none: the plug-in takes none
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
