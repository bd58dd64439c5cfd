#pragma once

#include <QHashFunctions>

namespace korvena {

// The kinds of long operation the user waits for. Compared only with each other.
enum class LoadingOperation {
    cardInitialization,
    invoiceSigning,
    pinVerification,
    auditExport,
};

[[nodiscard]] inline size_t qHash(LoadingOperation operation, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(operation), seed);
}

} // namespace korvena
