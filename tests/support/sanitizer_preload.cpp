/*
 * Finds the sanitizer runtime's path by asking the dynamic linker which loaded object contains one
 * of its functions, then joins the libraries with spaces.
 */
#include "support/sanitizer_preload.h"

#ifdef __SANITIZE_ADDRESS__
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#endif

namespace korvena::test {

QString preloadList(const QStringList &libraries)
{
    QStringList list = libraries;
#ifdef __SANITIZE_ADDRESS__
    Dl_info runtime{};
    if (dladdr(reinterpret_cast<void *>(&__asan_report_error), &runtime) != 0 && runtime.dli_fname != nullptr) {
        const QString path = QString::fromUtf8(runtime.dli_fname);
        // Removing it first avoids a second entry when the caller already listed it.
        list.removeAll(path);
        list.prepend(path);
    }
#endif
    return list.join(u' ');
}

} // namespace korvena::test
