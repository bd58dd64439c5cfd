#pragma once

#include "utils/protected_store.h"

namespace korvena {

// Entries in the desktop's Secret Service (through QtKeychain), under the service name "korvena".
class KeychainProtectedStore : public ProtectedStore
{
public:
    static constexpr std::chrono::seconds probeTimeout{10};

    [[nodiscard]] QString description() const override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override;
    [[nodiscard]] QCoro::Task<> write(QString key, QString value) override;
    [[nodiscard]] QCoro::Task<> remove(QString key) override;

    // True when a Secret Service answers a read (found or not found).
    [[nodiscard]] static QCoro::Task<bool> isAvailable();
};

} // namespace korvena
