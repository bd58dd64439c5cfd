/*
 * Chooses the store to use and passes on damage reports. choose probes the Secret Service and
 * takes the file store when the probe fails. The damage flag and the report callback are shared by
 * the whole process; the flag is never reset, so damage seen before a callback is set still shows
 * in hasSeenDamage.
 */
#include "utils/protected_store.h"

#include "utils/file_protected_store.h"
#include "utils/keychain_protected_store.h"
#include "utils/logger.h"

#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
std::mutex reportMutex;
std::atomic<bool> damageSeen{false};
std::function<void(std::string)> &damageReport()
{
    static std::function<void(std::string)> report;
    return report;
}
} // namespace

void ProtectedStore::setDamageReport(std::function<void(std::string)> report)
{
    const std::lock_guard lock(reportMutex);
    damageReport() = std::move(report);
}

bool ProtectedStore::hasSeenDamage()
{
    return damageSeen;
}

void ProtectedStore::reportDamage(const std::string &message)
{
    damageSeen = true;
    Logger::error(message);
    // Copied under the lock but called after its release, so a callback may itself call
    // setDamageReport without deadlocking.
    std::function<void(std::string)> report;
    {
        const std::lock_guard lock(reportMutex);
        report = damageReport();
    }
    if (report)
        report(message);
}

QCoro::Task<std::unique_ptr<ProtectedStore>> ProtectedStore::choose()
{
    std::unique_ptr<ProtectedStore> store;
    if (co_await KeychainProtectedStore::isAvailable())
        store = std::make_unique<KeychainProtectedStore>();
    else
        store = std::make_unique<FileProtectedStore>();
    Logger::log(Logger::Level::info, u"Protected store: "_s + store->description());
    co_return store;
}

} // namespace korvena
