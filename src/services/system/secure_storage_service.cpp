/*
 * Maps each stored setting to a fixed entry name and converts typed values to the text the store
 * holds: the sync time as ISO 8601, the token as JSON. The objects keep no values themselves, so
 * instances over the same store see what the others saved. Storage errors are thrown on as
 * GeneralException with a prefix that tells the operation; reading the sync time is the exception
 * and answers none. Both ways of saving a token use one entry, so the later save replaces the
 * earlier.
 */
#include "services/system/secure_storage_service.h"

#include "models/exceptions/app_exception.h"
#include "utils/json_writer.h"

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
// Renaming an entry makes the values already stored under the old name unreachable.
const QString serialEntry = u"device_serial_number"_s;
const QString readerEntry = u"selected_card_reader"_s;
const QString syncEntry = u"last_sync_time"_s;
const QString tokenEntry = u"auth_token"_s;
const QString languageEntry = u"app_language"_s;

// Works only inside a catch block, because it takes its text from the exception being handled.
// Being noreturn, it lets the coroutines below end in their catch without a co_return.
[[noreturn]] void failWith(const char *prefix)
{
    throw GeneralException(prefix + exceptionText(std::current_exception()));
}
} // namespace

QCoro::Task<> SecureStorageService::saveSdcSerialNumber(QString serial)
{
    try {
        co_await m_storage.storeValue(serialEntry, serial);
    } catch (...) {
        failWith("Failed to save device serial number: ");
    }
}

QCoro::Task<std::optional<QString>> SecureStorageService::loadSdcSerialNumber()
{
    try {
        co_return co_await m_storage.loadStoredValue(serialEntry);
    } catch (...) {
        failWith("Failed to read device serial number: ");
    }
}

QCoro::Task<> SecureStorageService::saveSelectedReader(QString readerName)
{
    try {
        co_await m_storage.storeValue(readerEntry, readerName);
    } catch (...) {
        failWith("Failed to save selected reader: ");
    }
}

QCoro::Task<std::optional<QString>> SecureStorageService::getSelectedReader()
{
    try {
        co_return co_await m_storage.loadValue(readerEntry);
    } catch (...) {
        failWith("Failed to read selected reader: ");
    }
}

QCoro::Task<> SecureStorageService::clearSelectedReader()
{
    try {
        co_await m_storage.clearValue(readerEntry);
    } catch (...) {
        failWith("Failed to clear selected reader: ");
    }
}

QCoro::Task<> SecureStorageService::saveLastSyncTime(DateTime time)
{
    try {
        co_await m_storage.storeValue(syncEntry, QString::fromStdString(time.toIso8601()));
    } catch (...) {
        failWith("Failed to save last sync time: ");
    }
}

QCoro::Task<std::optional<DateTime>> SecureStorageService::getLastSyncTime()
{
    try {
        const std::optional<QString> text = co_await m_storage.loadValue(syncEntry);
        if (!text)
            co_return std::nullopt;
        // Text that cannot be parsed gives none, the same answer as a missing entry, so the caller
        // cannot tell the two apart.
        co_return DateTime::tryParse(text->toStdString());
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> SecureStorageService::saveToken(AuthToken token)
{
    try {
        co_await m_storage.storeValue(tokenEntry, QString::fromStdString(writeJson(token.toJson())));
    } catch (...) {
        failWith("Failed to save token to secure storage: ");
    }
}

QCoro::Task<std::optional<AuthToken>> SecureStorageService::getToken()
{
    try {
        const std::optional<QString> text = co_await m_storage.loadValue(tokenEntry);
        if (!text)
            co_return std::nullopt;
        Json json;
        try {
            json = parseJson(text->toStdString());
        } catch (const std::exception &e) {
            // A fixed text replaces the parser's own message, so nothing of the stored token
            // reaches the exception through it. The outer catch still puts its prefix in front.
            throw FormatException("The stored token is not JSON");
        }
        co_return AuthToken::fromJson(json);
    } catch (...) {
        failWith("Failed to read token from secure storage: ");
    }
}

QCoro::Task<> SecureStorageService::saveToken(AuthToken token, TokenOwner owner)
{
    Json json = token.toJson();
    // The owner's fields sit beside the token's own in one object, so AuthToken::fromJson gets
    // them too when the entry is read back.
    json["uid"] = owner.uid;
    json["host"] = owner.host;
    try {
        co_await m_storage.storeValue(tokenEntry, QString::fromStdString(writeJson(json)));
    } catch (...) {
        failWith("Failed to save token to secure storage: ");
    }
}

QCoro::Task<std::optional<AuthToken>> SecureStorageService::getToken(TokenOwner owner)
{
    std::optional<Json> json;
    try {
        const std::optional<QString> text = co_await m_storage.loadValue(tokenEntry);
        if (text)
            json = parseJson(text->toStdString());
    } catch (...) {
        failWith("Failed to read token from secure storage: ");
    }
    // Valid JSON that is not an object counts as no token, whereas text that is not JSON at all
    // has already failed above.
    if (!json || !json->is_object())
        co_return std::nullopt;
    // A missing field and one that is not a string both read as empty text, so the comparison
    // below needs no separate checks.
    const auto text = [&](const char *key) {
        return json->contains(key) && (*json)[key].is_string() ? (*json)[key].get<std::string>() : std::string();
    };
    // An entry stored as uid "A" and host "h" gives none when asked for uid "B" and host "h". An
    // entry saved without its owner reads as empty for both fields; the last test keeps an owner
    // with an empty uid from matching it.
    if (text("uid") != owner.uid || text("host") != owner.host || owner.uid.empty())
        co_return std::nullopt;
    try {
        co_return AuthToken::fromJson(*json);
    } catch (...) {
        failWith("Failed to read token from secure storage: ");
    }
}

QCoro::Task<> SecureStorageService::deleteToken()
{
    try {
        co_await m_storage.clearValue(tokenEntry);
    } catch (...) {
        failWith("Failed to delete token from secure storage: ");
    }
}

QCoro::Task<std::optional<QString>> SecureStorageService::getLanguage()
{
    try {
        co_return co_await m_storage.loadValue(languageEntry);
    } catch (...) {
        failWith("Failed to read language preference: ");
    }
}

} // namespace korvena
