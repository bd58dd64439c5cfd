#pragma once

#include <QString>

namespace korvena {

// Settings fixed when korvena is built (CMake options), in the text form the build gives them.
struct Env
{
    // Port of the local HTTP API (KORVENA_PORT); parsed when the server starts.
    [[nodiscard]] static QString port();
};

} // namespace korvena
