#include "utils/protected_store.h"

#include "utils/file_protected_store.h"
#include "utils/keychain_protected_store.h"
#include "utils/logger.h"

using namespace Qt::StringLiterals;

namespace korvena {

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
