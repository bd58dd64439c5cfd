#pragma once

#include "support/sanitizer_preload.h"

#include <dlfcn.h>

namespace korvena::test {

// Under the address sanitizer the test program holds the GL driver loaded from its start (see
// glDriver); children started by a test are given it by KorvenaProgram.
#if defined(__SANITIZE_ADDRESS__)
inline const bool glDriverKept = dlopen(glDriver, RTLD_NOW | RTLD_NODELETE) != nullptr;
#endif

} // namespace korvena::test
