#include "utils/env.h"

namespace korvena {

#define KORVENA_STRINGIFY_(x) #x
#define KORVENA_STRINGIFY(x) KORVENA_STRINGIFY_(x)

QString Env::builtPort()
{
    return QString::fromLatin1(KORVENA_STRINGIFY(KORVENA_PORT));
}

QString Env::port()
{
    const QString override = qEnvironmentVariable("KORVENA_PORT");
    return override.isEmpty() ? builtPort() : override;
}

} // namespace korvena
