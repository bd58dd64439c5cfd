#pragma once

#include <dlfcn.h>

namespace korvena::test {

// Under the address sanitizer: the GL library loads Mesa's software rasteriser (the driver under
// Xvfb) and unloads it again before the leak check, which then finds the blocks that the module's
// own globals held (2 x 56 bytes, "<unknown module>": no name to suppress them by). Held loaded
// from the start of the program, the module stays mapped and its blocks stay reachable. Children
// started by a test are not touched.
#if defined(__SANITIZE_ADDRESS__)
inline const bool glDriverKept =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE) != nullptr;
#endif

} // namespace korvena::test
