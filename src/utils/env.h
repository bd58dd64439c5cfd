#pragma once

#include <QString>

namespace korvena {

// Settings fixed when korvena is built (CMake options), in the text form the build gives them.
struct Env
{
    // The port of the local HTTP API the build was made with (KORVENA_PORT); the port setting
    // may name another.
    [[nodiscard]] static QString builtPort();
};

} // namespace korvena
