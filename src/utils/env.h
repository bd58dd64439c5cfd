#pragma once

#include <QString>

namespace korvena {

// Settings fixed when korvena is built (CMake options), in the text form the build gives them.
struct Env
{
    // Port of the local HTTP API (KORVENA_PORT); parsed when the server starts. The environment
    // variable KORVENA_PORT, when set and not empty, takes its place, so that a second instance
    // or a test can listen elsewhere without a rebuild.
    [[nodiscard]] static QString port();
    // The port the build was made with.
    [[nodiscard]] static QString builtPort();
};

} // namespace korvena
