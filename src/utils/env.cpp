/*
 * Gives a build-time macro's value as text.
 */
#include "utils/env.h"

namespace korvena {

#define KORVENA_STRINGIFY_(x) #x
// This extra level expands the argument before # quotes it.
#define KORVENA_STRINGIFY(x) KORVENA_STRINGIFY_(x)

QString Env::builtPort()
{
    return QString::fromLatin1(KORVENA_STRINGIFY(KORVENA_PORT));
}

} // namespace korvena
