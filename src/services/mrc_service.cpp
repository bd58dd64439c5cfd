#include "services/mrc_service.h"

#include "models/exceptions/app_exception.h"
#include "services/system/log_to_error_log.h"
#include "services/registry/service_locator.h"
#include "services/system/secure_storage_service.h"
#include "utils/durable_file.h"
#include "utils/logger.h"
#include "utils/protected_store.h"
#include "utils/secure_random.h"
#include "utils/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

using namespace Qt::StringLiterals;

namespace korvena {

QString MrcService::manufacturerCode(const std::optional<QString> &envId)
{
    if (envId == u"2"_s)
        return QString::fromLatin1(KORVENA_MRC_CODE_ENV2);
    if (envId == u"6"_s || envId == u"7"_s || envId == u"11"_s || envId == u"12"_s)
        return QString::fromLatin1(KORVENA_MRC_CODE_ENV_GROUP);
    return u"00-0000"_s;
}

QString MrcService::defaultCopyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/device_serial_number.txt"_s;
}

MrcService::MrcService(QString copyPath) : m_copyPath(std::move(copyPath)) {}

bool MrcService::isSerial(const QString &text)
{
    if (text.size() != serialLength)
        return false;
    const QString alphabet = QString::fromLatin1(serialAlphabet);
    for (const QChar c : text) {
        if (!alphabet.contains(c))
            return false;
    }
    return true;
}

std::optional<QString> MrcService::readCopy() const
{
    QFile file(m_copyPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromLatin1(file.read(64)).trimmed();
    if (!isSerial(text)) {
        Logger::warning("[MrcService] the copy of the device serial number does not read: " + m_copyPath.toStdString());
        return std::nullopt;
    }
    return text;
}

bool MrcService::writeCopy(const QString &serial) const
{
    try {
        QDir().mkpath(QFileInfo(m_copyPath).absolutePath());
        writeFileDurably(m_copyPath, serial.toLatin1() + '\n');
        return true;
    } catch (const std::exception &e) {
        Logger::error("[MrcService] " + exceptionText(e));
        return false;
    }
}

QCoro::Task<QString> MrcService::getDeviceSerialNumber(std::optional<QString> envId)
{
    const QString code = manufacturerCode(envId);
    co_return code + u"-"_s + co_await getSdcSerialNumber();
}

QCoro::Task<QString> MrcService::getSdcSerialNumber()
{
    if (m_serial)
        co_return std::as_const(*m_serial);
    const AsyncLock::Guard guard = co_await m_making.lock();
    if (m_serial)
        co_return std::as_const(*m_serial);

    const std::optional<QString> copy = readCopy();
    std::optional<QString> stored;
    bool storeAnswered = false;
    std::shared_ptr<SecureStorageService> storage;
    try {
        storage = serviceLocator().get<SecureStorageService>();
        stored = co_await storage->loadSdcSerialNumber();
        storeAnswered = true;
    } catch (...) {
        Logger::warning("[MrcService.getSdcSerialNumber] " + exceptionText(std::current_exception()));
    }
    if (stored && stored->isEmpty())
        stored.reset();
    // Checked as the copy is: a value that does not read as a serial is no serial, and the
    // operator hears which one it was.
    if (stored && !isSerial(*stored)) {
        const std::string unreadable = logSafeText(stored->toStdString(), 64);
        stored.reset();
        ErrorLogDetails details;
        details.level = ErrorLogLevel::error;
        co_await logToErrorLog("INITIALIZATION_ERROR",
                               "The device serial number in the protected store does not read as one (\""
                                   + unreadable + "\"): " + (copy ? "its copy is used" : "a new one is made"),
                               std::move(details));
    }

    // A stored serial is never replaced; the copy follows it. The copy serves only a store that
    // holds none (another store a start may find, or one that did not answer), and the store
    // that answered with none gets it.
    std::optional<QString> serial = stored ? stored : copy;
    bool made = false;
    if (!serial) {
        serial = QString::fromStdString(secureRandomCharacters(serialAlphabet, serialLength));
        made = true;
    }
    // Kept when the copy holds the serial (already, or written now) or the store does.
    bool copyHolds = copy == serial;
    if (!copyHolds)
        copyHolds = writeCopy(*serial);
    bool kept = copyHolds || stored.has_value();
    if (storage && storeAnswered && !stored) {
        try {
            co_await storage->saveSdcSerialNumber(*serial);
            kept = true;
        } catch (...) {
            Logger::warning("[MrcService.getSdcSerialNumber] " + exceptionText(std::current_exception()));
        }
    }
    m_serial = serial;
    // A first run makes one quietly; after a store that was damaged or did not answer, the
    // serial the invoices carried until now may be lost: the operator hears of it.
    if (made && (!storeAnswered || ProtectedStore::hasSeenDamage() || !kept)) {
        // Kept nowhere, it serves this instance only (cached); the next one tries again.
        ErrorLogDetails details;
        details.level = kept ? ErrorLogLevel::warning : ErrorLogLevel::error;
        std::string category = "INITIALIZATION_ERROR";
        std::string message = "No device serial number could be read: a new one was made ("
                              + serial->toStdString() + ")"
                              + (kept ? std::string() : std::string(", but it could not be kept: ") + m_copyPath.toStdString());
        co_await logToErrorLog(std::move(category), std::move(message), std::move(details));
    }
    if (made)
        Logger::warning("[MrcService] new device serial number " + serial->toStdString());
    co_return std::as_const(*m_serial);
}

} // namespace korvena
