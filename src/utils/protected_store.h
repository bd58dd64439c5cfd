#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvena {

// The platform's per-user protected key-value store. Failures are thrown.
class ProtectedStore
{
public:
    virtual ~ProtectedStore() = default;

    // For the diagnostic log: which store is in use.
    [[nodiscard]] virtual QString description() const = 0;
    // None when the entry does not exist.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    [[nodiscard]] virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a missing entry is no error.
    [[nodiscard]] virtual QCoro::Task<> remove(QString key) = 0;

    // The Secret Service when one answers on the session bus, else the private file in the
    // application data folder. Asked once per process by the one SecureStorage; the choice is logged.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<ProtectedStore>> choose();

    // Where a store that found itself damaged says so, for the operator's error log; any thread.
    // Without one set, the diagnostic log alone has it.
    static void setDamageReport(std::function<void(std::string)> report);
    static void reportDamage(const std::string &message);
    // True once a store of this process has reported damage.
    [[nodiscard]] static bool hasSeenDamage();
};

} // namespace korvena
