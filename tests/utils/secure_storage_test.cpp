/*
 * Checks encrypted storage from the cipher format up to the typed service, and the file store
 * beneath it. SecureStorage gets its key from a protected store and keeps its encrypted entries in
 * the same place. The tests share a Contents object with an in-memory store, so they can plant
 * entries, inspect them and switch on delays or failures. SecureStorageService then adds tokens,
 * dates and reader names on top.
 */
#include "services/system/secure_storage_service.h"
#include "support/await_task.h"
#include "support/memory_protected_store.h"
#include "utils/file_protected_store.h"
#include "utils/secure_storage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvena;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;
using korvena::test::MemoryProtectedStore;

namespace {
const QString knownKey = u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="_s; // bytes 00..1f
// The raw form of knownKey. The two must stay the same key: tests plant the Base64 form in the
// store and encrypt entries with this one.
Bytes keyBytes()
{
    Bytes key;
    for (int i = 0; i < 32; ++i)
        key.push_back(std::uint8_t(i));
    return key;
}
} // namespace

TEST(SecureStorageFormat, MatchesAes256CtrFromAZeroCounterWithPkcs7Padding)
{
    // Reference made with: openssl enc -aes-256-ctr -K 0001..1f -iv 0 over "hello" + 11 x 0x0b
    EXPECT_EQ(SecureStorage::encrypt(keyBytes(), u"hello"_s), u"mvVs2kVClNui+JFh1iV8iw=="_s);
    EXPECT_EQ(SecureStorage::decrypt(keyBytes(), u"mvVs2kVClNui+JFh1iV8iw=="_s), u"hello"_s);
    // Sixteen characters fill a block, and the padding then adds a full one. That makes 32 bytes,
    // or 44 characters of Base64.
    EXPECT_EQ(SecureStorage::encrypt(keyBytes(), u"0123456789abcdef"_s).size(), 44) << "a whole extra block";
    // Each text fails at a different step: nothing there, not Base64, three bytes where whole
    // blocks are needed, and a changed last byte that breaks the padding.
    for (const QString &bad : {u""_s, u"not base64!"_s, u"AAAA"_s, u"mvVs2kVClNui+JFh1iV8iA=="_s}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(SecureStorage::decrypt(keyBytes(), bad), std::nullopt);
    }
}

TEST(SecureStorage, FirstRunMakesTheKeyAndValuesRoundTrip)
{
    // Shared with the store that the opener makes, so the test can look at the raw entries behind
    // the storage.
    auto contents = std::make_shared<MemoryProtectedStore::Contents>();
    SecureStorage storage(MemoryProtectedStore::opener(contents));
    awaitTask(storage.storeValue(u"app_language"_s, u"sr-Latn — ćčšžđ 🙂"_s));
    EXPECT_EQ(awaitTask(storage.loadValue(u"app_language"_s)), u"sr-Latn — ćčšžđ 🙂"_s);
    EXPECT_TRUE(storage.usesStoredKey());
    ASSERT_TRUE(contents->entries.contains(u"app_encryption_key"_s));
    // The generated key is saved as Base64 text and holds 32 bytes, the size AES-256 needs.
    EXPECT_EQ(QByteArray::fromBase64(contents->entries.value(u"app_encryption_key"_s).toLatin1()).size(), 32);
    EXPECT_EQ(awaitTask(storage.loadValue(u"missing"_s)), std::nullopt);
    awaitTask(storage.clearValue(u"app_language"_s));
    EXPECT_EQ(awaitTask(storage.loadValue(u"app_language"_s)), std::nullopt);
}

TEST(SecureStorage, UndecryptableEntryReadsAsNoneAndIsRemoved)
{
    auto contents = std::make_shared<MemoryProtectedStore::Contents>();
    contents->entries.insert(u"app_encryption_key"_s, knownKey);
    contents->entries.insert(u"auth_token"_s, u"%%% not base64"_s);
    SecureStorage storage(MemoryProtectedStore::opener(contents));
    // The key was read from the store without trouble, so an entry it cannot decrypt is treated as
    // useless and deleted.
    EXPECT_EQ(awaitTask(storage.loadValue(u"auth_token"_s)), std::nullopt);
    EXPECT_FALSE(contents->entries.contains(u"auth_token"_s));
}

TEST(SecureStorage, EarlyReadWaitsForTheKeySetUp)
{
    auto contents = std::make_shared<MemoryProtectedStore::Contents>();
    contents->entries.insert(u"app_encryption_key"_s, knownKey);
    contents->entries.insert(u"device_serial_number"_s, SecureStorage::encrypt(keyBytes(), u"ABCDEFGHJKLMN"_s));
    // Slows down reading the key, so the load below starts before the key is there. It must wait
    // for it and not report a missing value.
    contents->readDelay = 30ms;
    SecureStorage storage(MemoryProtectedStore::opener(contents));
    EXPECT_FALSE(storage.isReady());
    EXPECT_EQ(awaitTask(storage.loadValue(u"device_serial_number"_s)), u"ABCDEFGHJKLMN"_s);
}

TEST(SecureStorage, BrokenStoreFallsBackToAKeyInMemoryAndKeepsEntries)
{
    auto contents = std::make_shared<MemoryProtectedStore::Contents>();
    contents->entries.insert(u"auth_token"_s, u"%%%"_s);
    contents->failReads = true;
    SecureStorage storage(MemoryProtectedStore::opener(contents));
    EXPECT_EQ(awaitTask(storage.loadValue(u"auth_token"_s)), std::nullopt);
    EXPECT_FALSE(storage.usesStoredKey());
    // The store works again, but this storage stays with its key in memory. That key says nothing
    // about whether the entry is readable, so here a failed decryption must not delete it.
    contents->failReads = false;
    EXPECT_EQ(awaitTask(storage.loadValue(u"auth_token"_s)), std::nullopt);
    EXPECT_TRUE(contents->entries.contains(u"auth_token"_s)) << "kept: another run's key may read it";

    contents->failWrites = true;
    try {
        awaitTask(storage.storeValue(u"x"_s, u"y"_s));
        FAIL() << "a failed write must be reported";
    } catch (const GeneralException &e) {
        // The message names the entry and wraps the store's own error text.
        EXPECT_EQ(e.toString(), "Exception: Failed to store x: Exception: write failed");
    }
}

TEST(SecureStorageService, TypedEntries)
{
    auto contents = std::make_shared<MemoryProtectedStore::Contents>();
    SecureStorage storage(MemoryProtectedStore::opener(contents));
    // The service works on the storage created above it, which is declared first and so destroyed
    // last.
    SecureStorageService service(storage);

    EXPECT_EQ(awaitTask(service.getLanguage()), std::nullopt);
    EXPECT_EQ(awaitTask(service.getToken()), std::nullopt);

    const AuthToken token{"secret-token", "2030-01-01T00:00:00.000Z"};
    awaitTask(service.saveToken(token));
    EXPECT_EQ(awaitTask(service.getToken()), token);
    EXPECT_EQ(SecureStorage::decrypt(keyBytes(), contents->entries.value(u"auth_token"_s)), std::nullopt)
        << "encrypted under the generated key, not a known one";
    awaitTask(service.deleteToken());
    EXPECT_EQ(awaitTask(service.getToken()), std::nullopt);

    // Encrypted properly and valid JSON, but an array where a token is expected. Decryption
    // succeeds, so the failure comes from reading the token.
    awaitTask(storage.storeValue(u"auth_token"_s, u"[1,2]"_s));
    try {
        (void)awaitTask(service.getToken());
        FAIL() << "a stored text of the wrong shape must fail";
    } catch (const GeneralException &e) {
        EXPECT_EQ(e.toString().rfind("Exception: Failed to read token from secure storage: ", 0), 0u) << e.toString();
    }

    // The false makes this a local time. It must come back equal, with its 250 ms.
    const DateTime local = DateTime::fromFields({2024, 3, 1, 12, 30, 0, 250, 0}, false);
    awaitTask(service.saveLastSyncTime(local));
    EXPECT_EQ(awaitTask(service.getLastSyncTime()), local);
    awaitTask(storage.storeValue(u"last_sync_time"_s, u"yesterday"_s));
    // An unreadable date counts as no date, unlike the malformed token above, which throws.
    EXPECT_EQ(awaitTask(service.getLastSyncTime()), std::nullopt);

    awaitTask(service.saveSelectedReader(u"Virtual PCD 00 00"_s));
    EXPECT_EQ(awaitTask(service.getSelectedReader()), u"Virtual PCD 00 00"_s);
    awaitTask(service.clearSelectedReader());
    EXPECT_EQ(awaitTask(service.getSelectedReader()), std::nullopt);
}

TEST(FileProtectedStore, KeepsEntriesInItsFile)
{
    QTemporaryDir dir;
    // The nested directory does not exist yet, so the first write has to create it.
    const QString path = dir.path() + u"/nested/store.json"_s;
    {
        FileProtectedStore store(path);
        awaitTask(store.write(u"a"_s, u"1"_s));
        awaitTask(store.write(u"b"_s, u"2"_s));
        awaitTask(store.remove(u"a"_s));
        // Removing a key that was never written must not fail.
        awaitTask(store.remove(u"never"_s));
    }
    // A second store on the same path, made after the first is gone, so what it reads can only
    // come from the file.
    FileProtectedStore again(path);
    EXPECT_EQ(awaitTask(again.read(u"a"_s)), std::nullopt);
    EXPECT_EQ(awaitTask(again.read(u"b"_s)), u"2"_s);
}
