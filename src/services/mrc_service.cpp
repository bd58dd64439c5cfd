#include "services/mrc_service.h"

#include "models/exceptions/app_exception.h"
#include "services/service_locator.h"
#include "services/system/secure_storage_service.h"
#include "utils/clock.h"
#include "utils/logger.h"
#include "utils/secure_random.h"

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
    try {
        const std::shared_ptr<SecureStorageService> storage = serviceLocator().get<SecureStorageService>();
        const std::optional<QString> stored = co_await storage->loadSdcSerialNumber();
        if (stored && !stored->isEmpty()) {
            m_serial = stored;
            co_return std::as_const(*m_serial);
        }
        const QString fresh = QString::fromStdString(secureRandomCharacters(serialAlphabet, serialLength));
        co_await storage->saveSdcSerialNumber(fresh);
        m_serial = fresh;
        co_return std::as_const(*m_serial);
    } catch (...) {
        Logger::warning("[MrcService.getSdcSerialNumber] " + exceptionText(std::current_exception()));
    }
    if (!m_serial) // not stored: the next service instance tries the store again
        m_serial = QString::number(Clock::nowMicroseconds() / 1000);
    co_return std::as_const(*m_serial);
}

} // namespace korvena
