// A commands file the user picks in maintenance, read from a real file: its name checked, its
// content parsed and every command in it checked by the readers its payload goes to.
#include "fuzz_support.h"

#include "services/command_import_service.h"

using namespace korvena;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static fuzz::Scratch scratch;
    const QString path = scratch.write(QStringLiteral("ABCD1234.commands"), fuzz::bytes(data, size));
    try {
        const std::vector<Command> commands = CommandImportService::importFile(path);
        KORVENA_FUZZ_CHECK(!commands.empty());
    } catch (const CommandImportException &) {
    }
    return 0;
}
