// A card folder's configuration files as the environment reads them at a card's start: the same
// text read as the tax rates file (<uid>.rates.json) and as the environment parameters file
// (<uid>.env.json); of rates that read, the group in force is looked up.
#include "fuzz_support.h"

#include "models/data/env_parameters.h"
#include "models/esdc/tax_config.h"
#include "services/taxcore/env_service.h"
#include "utils/json_writer.h"

using namespace korvena;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Files are read as UTF-8 text.
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    try {
        const TaxConfig config = EnvService::parseTaxConfig(text);
        (void)writeJson(config.toJson());
        (void)config.getActiveTaxRateGroup();
    } catch (const std::exception &) {
        // Reported as a damaged rates file; no invoice is signed until new rates come.
    }
    try {
        const EnvParameters parameters = EnvParameters::fromJson(parseJson(text.toStdString()));
        (void)writeJson(parameters.toJson());
        (void)parameters.toString();
    } catch (const std::exception &) {
        // Reported as a damaged parameters file.
    }
    return 0;
}
