// korvena.conf, the settings file a user writes: read from a real file, then every setting taken
// as its type.
#include "fuzz_support.h"

#include "utils/settings.h"

#include <cstdlib>

using namespace korvena;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The file alone decides: a variable of the environment would win over its line.
    for (const Setting &setting : allSettings())
        ::unsetenv(setting.variable);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static fuzz::Scratch scratch;
    const QString path = scratch.write(QStringLiteral("korvena.conf"), fuzz::bytes(data, size));
    SettingsReader reader({path});
    for (const Setting &setting : allSettings()) {
        reader.check(setting);
        switch (setting.type) {
        case Setting::Type::Text:
            (void)reader.text(setting);
            break;
        case Setting::Type::Number: {
            const qint64 value = reader.number(setting);
            KORVENA_FUZZ_CHECK(value >= setting.least && value <= setting.most);
            break;
        }
        case Setting::Type::Flag:
            (void)reader.flag(setting);
            break;
        case Setting::Type::Servers:
            (void)reader.servers(setting);
            break;
        case Setting::Type::Names:
            (void)reader.names(setting);
            break;
        }
    }
    (void)reader.pluginSettings();
    (void)reader.problems();
    return 0;
}
