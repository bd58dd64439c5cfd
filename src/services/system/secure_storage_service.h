#pragma once

#include "models/auth_token.h"
#include "utils/date_time.h"
#include "utils/secure_storage.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace korvena {

// One typed accessor per stored entry, over the one SecureStorage. The registry makes a new
// one at every lookup; they all share the same store.
class SecureStorageService
{
public:
    SecureStorageService() : SecureStorageService(SecureStorage::instance()) {}
    explicit SecureStorageService(SecureStorage &storage) : m_storage(storage) {}

    [[nodiscard]] QCoro::Task<> saveSdcSerialNumber(QString serial);
    [[nodiscard]] QCoro::Task<std::optional<QString>> loadSdcSerialNumber();
    [[nodiscard]] QCoro::Task<> saveSelectedReader(QString readerName);
    [[nodiscard]] QCoro::Task<std::optional<QString>> getSelectedReader();
    [[nodiscard]] QCoro::Task<> clearSelectedReader();
    [[nodiscard]] QCoro::Task<> saveLastSyncTime(DateTime time);
    // None when absent or when anything fails; never fails.
    [[nodiscard]] QCoro::Task<std::optional<DateTime>> getLastSyncTime();
    [[nodiscard]] QCoro::Task<> saveToken(AuthToken token);
    [[nodiscard]] QCoro::Task<std::optional<AuthToken>> getToken();
    // The token together with the card it belongs to ("uid" and "host" beside it in the entry).
    [[nodiscard]] QCoro::Task<> saveToken(AuthToken token, TokenOwner owner);
    // The stored token only when it belongs to that card; a token stored without its card
    // belongs to none.
    [[nodiscard]] QCoro::Task<std::optional<AuthToken>> getToken(TokenOwner owner);
    [[nodiscard]] QCoro::Task<> deleteToken();
    [[nodiscard]] QCoro::Task<std::optional<QString>> getLanguage();

    [[nodiscard]] SecureStorage &storage() const { return m_storage; }

private:
    SecureStorage &m_storage;
};

} // namespace korvena
