#pragma once

#include <QString>
#include <QStringList>

namespace korvena::test {

// LD_PRELOAD for a program started by a test. In an address-sanitizer build the sanitizer's
// runtime goes first (once), or the program refuses to start; elsewhere the libraries as given.
[[nodiscard]] QString preloadList(const QStringList &libraries);

// Mesa's software rasteriser, the GL driver under Xvfb. The GL library loads it and unloads it
// again before the leak check, which then finds the blocks its globals held (2 x 56 bytes, from
// "<unknown module>": no name to suppress them by). Kept loaded, its blocks stay reachable.
inline constexpr const char *glDriver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

} // namespace korvena::test
