#pragma once

#include "utils/async_lock.h"
#include "utils/bytes.h"
#include "utils/protected_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace korvena {

// Values in the protected store, each encrypted by the application with AES-256 under a key
// made on first run and kept in the same store as "app_encryption_key".
// Value format (values already stored must keep decrypting): UTF-8, PKCS#7 padding to 16 bytes,
// AES-256-CTR from a zero initial counter block, standard Base64.
class SecureStorage
{
public:
    using OpenStore = std::function<QCoro::Task<std::unique_ptr<ProtectedStore>>()>;

    static constexpr const char *keyEntry = "app_encryption_key";

    // The one instance of the program, over the protected store chosen at start.
    [[nodiscard]] static SecureStorage &instance();

    // For tests: an instance over a given store. The key set-up starts at once.
    explicit SecureStorage(OpenStore openStore);
    SecureStorage(const SecureStorage &) = delete;
    SecureStorage &operator=(const SecureStorage &) = delete;

    // Failure: "Exception: Failed to store <name>: <failure>".
    [[nodiscard]] QCoro::Task<> storeValue(QString name, QString value);
    // None when absent, unreadable or undecryptable; never fails.
    [[nodiscard]] QCoro::Task<std::optional<QString>> loadValue(QString name);
    // None only when the store answered that it holds no readable value; fails when it did not
    // answer or its key could not be read, for a value may be there unseen.
    [[nodiscard]] QCoro::Task<std::optional<QString>> loadStoredValue(QString name);
    // Failure: "Exception: Failed to clear <name>: <failure>".
    [[nodiscard]] QCoro::Task<> clearValue(QString name);

    [[nodiscard]] bool isReady() const { return m_ready; }
    // True once the key came from (or went into) the store; false for a key held only in memory.
    [[nodiscard]] bool usesStoredKey() const { return m_keyStored; }

    // The value format alone, for tests and tools.
    [[nodiscard]] static QString encrypt(const Bytes &key, const QString &value);
    // std::nullopt for text that is not Base64 or not correctly padded.
    [[nodiscard]] static std::optional<QString> decrypt(const Bytes &key, const QString &text);

private:
    QCoro::Task<> setUpKey(OpenStore openStore);
    QCoro::Task<> waitUntilReady();
    // The entry as read and decrypted; a failed read passes through.
    QCoro::Task<std::optional<QString>> readValue(QString name);

    std::unique_ptr<ProtectedStore> m_store;
    Bytes m_key;
    bool m_ready = false;
    bool m_keyStored = false;
    AsyncLock m_setup; // held by the key set-up; early operations queue behind it
};

} // namespace korvena
