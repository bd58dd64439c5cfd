/*
 * Encrypts text values under one application key and keeps them as Base64 in a ProtectedStore. The
 * constructor starts a detached set-up that holds m_setup while it opens the store and reads or
 * makes the key. Storing, loading and clearing first await waitUntilReady, so they touch m_store
 * and m_key only after the set-up is done. A value goes from UTF-8 through padding and the cipher
 * to Base64, and back the other way when read.
 */
#include "utils/secure_storage.h"

#include "models/exceptions/app_exception.h"
#include "utils/base64.h"
#include "utils/detached_task.h"
#include "utils/logger.h"
#include "utils/secure_random.h"

#include <openssl/evp.h>

#include <array>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

constexpr std::size_t keySize = 32;
// Also the unit of the padding, though counter mode itself takes any length. Stored values depend
// on it.
constexpr int blockSize = 16;

// AES-256-CTR from a zero initial counter block; the same call encrypts and decrypts.
Bytes applyCtr(const Bytes &key, const Bytes &input)
{
    const std::array<unsigned char, 16> zeroCounter{};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes output(input.size() + blockSize);
    int written = 0;
    int finalWritten = 0;
    // Tested left to right: a null context or a key of another length throws before OpenSSL reads
    // 32 bytes from key.data().
    if (!context || key.size() != keySize
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key.data(), zeroCounter.data()) != 1
        || EVP_EncryptUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), output.data() + written, &finalWritten) != 1)
        throw GeneralException("AES-256-CTR failed");
    // Counter mode gives as many bytes as it takes, so 32 bytes in leave 32 here and the spare
    // block is cut off.
    output.resize(std::size_t(written + finalWritten));
    return output;
}

QString text(const std::exception_ptr &error)
{
    return QString::fromStdString(exceptionText(error));
}

} // namespace

SecureStorage &SecureStorage::instance()
{
    // Never deleted, so a coroutine still pending at exit does not find it destroyed.
    static SecureStorage *storage = new SecureStorage(&ProtectedStore::choose); // for the whole process
    return *storage;
}

// The set-up may still be running when the constructor returns, and it uses this object, so the
// instance must outlive it.
SecureStorage::SecureStorage(OpenStore openStore)
{
    startDetached(setUpKey(std::move(openStore)), "SecureStorage.setUpKey");
}

QCoro::Task<> SecureStorage::setUpKey(OpenStore openStore)
{
    // Taken before the first suspension: every operation issued from now on waits behind it.
    AsyncLock::Guard guard = co_await m_setup.lock();
    try {
        m_store = co_await openStore();
        std::optional<QString> stored = co_await m_store->read(QString::fromLatin1(keyEntry));
        // Only an absent entry leads to a new key. A read that throws skips this branch, so a key
        // that may be there is not overwritten.
        if (!stored) {
            const Bytes fresh = secureRandomBytes(keySize);
            stored = QString::fromStdString(base64Encode(fresh));
            co_await m_store->write(QString::fromLatin1(keyEntry), *stored);
        }
        std::optional<Bytes> decoded = base64Decode(stored->toStdString());
        if (!decoded || decoded->size() != keySize)
            throw FormatException("The stored application key is not 32 bytes of Base64");
        // Reached only with exactly 32 bytes. A key made just now has passed through the same
        // decoding as one read from the store.
        m_key = std::move(*decoded);
        m_keyStored = true;
    } catch (...) {
        Logger::log(Logger::Level::error, u"Failed to initialize encryption: "_s + text(std::current_exception()));
        // This run's values will not be readable in later runs.
        m_key = secureRandomBytes(keySize);
        m_keyStored = false;
    }
    // Set while the guard is still held: whoever gets the lock next finds the store and the key in
    // their final state.
    m_ready = true;
}

// Takes the lock only to wait for the set-up. The guard ends with this coroutine, so operations do
// not hold it during their store work and may overlap.
QCoro::Task<> SecureStorage::waitUntilReady()
{
    if (m_ready)
        co_return;
    const AsyncLock::Guard guard = co_await m_setup.lock();
}

QString SecureStorage::encrypt(const Bytes &key, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    Bytes padded(utf8.begin(), utf8.end());
    // From 1 to 16, never 0: 5 bytes get eleven bytes of value 11, and 16 bytes get a whole block
    // of sixteen 16s. The last byte therefore tells decrypt how much to cut.
    const std::uint8_t padding = std::uint8_t(blockSize - padded.size() % blockSize);
    padded.insert(padded.end(), padding, padding);
    const Bytes cipher = applyCtr(key, padded);
    return QString::fromStdString(base64Encode(cipher));
}

std::optional<QString> SecureStorage::decrypt(const Bytes &key, const QString &text)
{
    const std::optional<Bytes> decoded = base64Decode(text.toStdString());
    // A non-empty multiple of 16 makes plain.back() valid below and keeps a padding of up to 16
    // from exceeding the size.
    if (!decoded || decoded->empty() || decoded->size() % blockSize != 0)
        return std::nullopt;
    const Bytes plain = applyCtr(key, *decoded);
    const std::uint8_t padding = plain.back();
    if (padding == 0 || padding > blockSize)
        return std::nullopt;
    for (std::size_t i = plain.size() - padding; i < plain.size(); ++i) {
        if (plain[i] != padding)
            return std::nullopt;
    }
    // An empty value was stored as one block of padding and comes back as an empty string, not as
    // std::nullopt.
    return QString::fromUtf8(reinterpret_cast<const char *>(plain.data()), qsizetype(plain.size() - padding));
}

QCoro::Task<> SecureStorage::storeValue(QString name, QString value)
{
    co_await waitUntilReady();
    try {
        co_await m_store->write(name, encrypt(m_key, value));
    } catch (...) {
        throw GeneralException(("Failed to store "_L1 + name + u": "_s + text(std::current_exception())).toStdString());
    }
}

QCoro::Task<std::optional<QString>> SecureStorage::loadValue(QString name)
{
    try {
        // Awaited inside the try, so that a failure of readValue is caught here and does not reach
        // the caller.
        co_return co_await readValue(name);
    } catch (...) {
        Logger::log(Logger::Level::warning, u"Failed to read "_s + name + u": "_s + text(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SecureStorage::loadStoredValue(QString name)
{
    co_await waitUntilReady();
    // m_keyStored is final only after the wait. Under a key made for this run, an older entry
    // would look undecryptable and so be taken for absent.
    if (!m_keyStored)
        throw GeneralException(("Failed to read "_L1 + name + u": the store's key could not be read"_s).toStdString());
    co_return co_await readValue(name);
}

QCoro::Task<std::optional<QString>> SecureStorage::readValue(QString name)
{
    co_await waitUntilReady();
    // The store is null when opening it failed during the set-up.
    if (!m_store)
        co_return std::nullopt;
    const std::optional<QString> stored = co_await m_store->read(name);
    if (!stored)
        co_return std::nullopt;
    std::optional<QString> value;
    try {
        value = decrypt(m_key, *stored);
    } catch (...) {
        value.reset();
    }
    if (value)
        co_return value;
    Logger::log(Logger::Level::warning, u"Could not decrypt "_s + name);
    // Only an entry written under the stored key is known to be lost for good.
    if (m_keyStored) {
        // A failed removal is only logged, so the caller still gets std::nullopt rather than an
        // error about the clean-up.
        try {
            co_await m_store->remove(name);
        } catch (...) {
            Logger::log(Logger::Level::warning, u"Failed to clear "_s + name + u": "_s + text(std::current_exception()));
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> SecureStorage::clearValue(QString name)
{
    co_await waitUntilReady();
    try {
        // Thrown inside the try, so that a missing store is reported in the same form as a failed
        // removal.
        if (!m_store)
            throw StateError("no protected store");
        co_await m_store->remove(name);
    } catch (...) {
        throw GeneralException(("Failed to clear "_L1 + name + u": "_s + text(std::current_exception())).toStdString());
    }
}

} // namespace korvena
