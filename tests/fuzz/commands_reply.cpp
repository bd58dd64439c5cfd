// The back end's commands (the commands endpoint and the online notification's answer), then each
// command's payload read by the reader its type goes to, and the file it leaves by the reader of
// that file.
#include "fuzz_support.h"

#include "models/commands_response.h"
#include "models/data/env_parameters.h"
#include "models/esdc/tax_config.h"
#include "models/exceptions/app_exception.h"
#include "services/taxcore/env_service.h"
#include "utils/base64.h"
#include "utils/json_writer.h"
#include "utils/platform_http_client.h"

#include <nlohmann/json.hpp>

using namespace korvena;

namespace {

// The file a command leaves is its payload as korvena writes JSON; the environment reads it at
// every start. What the command's reader took, the file's reader must take too.
QString storedText(const Json &json)
{
    return QString::fromStdString(writeJson(json));
}

void readPayload(const Command &command)
{
    (void)command.commandPayload();
    switch (command.type) {
    case CommandType::setTaxRates: {
        const Json json = parseJson(command.payload);
        (void)TaxConfig::fromJson(json.is_array() ? Json{{"taxRateGroups", json}} : json);
        try {
            (void)EnvService::parseTaxConfig(storedText(json));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "stored rates do not read: %s\n", e.what());
            KORVENA_FUZZ_CHECK(false);
        }
        break;
    }
    case CommandType::setTaxCoreEnv: {
        const Json json = parseJson(command.payload);
        (void)EnvParameters::fromJson(json);
        try {
            (void)EnvParameters::fromJson(parseJson(storedText(json).toStdString()));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "stored parameters do not read: %s\n", e.what());
            KORVENA_FUZZ_CHECK(false);
        }
        break;
    }
    case CommandType::forwardProofOfAudit:
        (void)base64Decode(command.payload);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const HttpResponse reply{200, std::string(fuzz::text(data, size))};
    std::vector<Command> commands;
    try {
        commands = CommandsResponse::fromJson(reply.json()).commands;
        (void)writeJson(CommandsResponse{commands}.toJson());
    } catch (const std::exception &) {
        // Refused whole, logged by the caller.
        return 0;
    }
    for (const Command &command : commands) {
        try {
            readPayload(command);
        } catch (const std::exception &) {
            // That command is reported failed; the others go on.
        }
    }
    return 0;
}
