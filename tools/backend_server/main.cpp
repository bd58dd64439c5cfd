// The back-end test server: the tax authority's back end for tests and trying korvena on
// loopback, needing nothing from outside.
//
//   backend_server --cert F --key F --ca F --log F [--backend-key F] [--answers DIR]
//                  [--port N] [--control-port N] [--control-socket F] [--token T]
//                  [--expires-at ISO] [--verdict N] [--startup-commands F]
//
// The API listens with TLS 1.2 on 127.0.0.1:--port (0 or absent: a free port). The token endpoint
// answers a client whose certificate the test CA (--ca) issued; every other back-end endpoint
// wants an issued, unexpired token in "TaxCoreAuthenticationToken" and answers 401 otherwise.
// Audit packages are opened with --backend-key; the verdict is scripted. --startup-commands is a
// JSON array of commands for the start-up fetch.
//
// Tests script it at run time over plain HTTP on 127.0.0.1:--control-port, and on the Unix socket
// --control-socket when given, which a test reaches also when the server runs in another network
// namespace (see README.md for the routes): token, verdicts, command queues, forced answers and
// silence, the opened audits.
// Every API request goes to --log as one JSON line: request line, header lines in order, body,
// client certificate, the endpoint and the answer's status.
//
// Prints "PORT <n>" and "CONTROL <n>" once listening; ends on SIGTERM.

#include "backend_api.h"
#include "backend_key.h"
#include "control_api.h"
#include "listener.h"
#include "request_log.h"
#include "script.h"
#include "tls_endpoint.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

namespace {

struct Options
{
    std::string cert, key, ca, log, answers, backendKey, startupCommands, controlSocket;
    int port = 0;
    int controlPort = 0;
    std::string token = "test-access-token";
    std::string expiresAt = "2099-01-01T00:00:00.000Z";
    int verdict = 4;
};

Options parseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            throw std::invalid_argument("no value for " + name);
        const std::string value = argv[i + 1];
        if (name == "--cert") options.cert = value;
        else if (name == "--key") options.key = value;
        else if (name == "--ca") options.ca = value;
        else if (name == "--log") options.log = value;
        else if (name == "--answers") options.answers = value;
        else if (name == "--backend-key") options.backendKey = value;
        else if (name == "--startup-commands") options.startupCommands = value;
        else if (name == "--port") options.port = std::stoi(value);
        else if (name == "--control-port") options.controlPort = std::stoi(value);
        else if (name == "--control-socket") options.controlSocket = value;
        else if (name == "--token") options.token = value;
        else if (name == "--expires-at") options.expiresAt = value;
        else if (name == "--verdict") options.verdict = std::stoi(value);
        else
            throw std::invalid_argument("unknown option " + name);
    }
    if (options.cert.empty() || options.key.empty() || options.ca.empty() || options.log.empty())
        throw std::invalid_argument("--cert, --key, --ca and --log are needed");
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    try {
        const Options options = parseOptions(argc, argv);
        backend::Script script(options.token, options.expiresAt);
        script.setDefaultVerdict(options.verdict);
        if (!options.startupCommands.empty()) {
            std::ifstream file(options.startupCommands);
            if (!file)
                throw std::runtime_error("cannot read " + options.startupCommands);
            script.queueCommands(backend::CommandQueue::startup, backend::Json::parse(file));
        }
        std::unique_ptr<backend::BackendKey> key;
        if (!options.backendKey.empty())
            key = std::make_unique<backend::BackendKey>(options.backendKey);
        backend::RequestLog log(options.log);
        backend::BackendApi api(script, log, key.get(), options.answers);
        backend::TlsEndpoint tls(options.cert, options.key, options.ca, api);
        backend::ControlApi control(script, log);

        const backend::Listener apiListener(options.port);
        const backend::Listener controlListener(options.controlPort);
        std::unique_ptr<backend::Listener> controlSocket;
        if (!options.controlSocket.empty())
            controlSocket = std::make_unique<backend::Listener>(options.controlSocket);
        std::printf("PORT %d\nCONTROL %d\n", apiListener.port(), controlListener.port());
        std::fflush(stdout);
        const auto serveControl = [&](int fd) {
            backend::PlainStream stream(fd);
            control.serve(stream);
        };
        std::thread([&] { controlListener.run(serveControl); }).detach();
        if (controlSocket)
            std::thread([&] { controlSocket->run(serveControl); }).detach();
        apiListener.run([&](int fd) { tls.serve(fd); });
    } catch (const std::exception &e) {
        std::cerr << "backend_server: " << e.what() << "\n";
        return 1;
    }
}
