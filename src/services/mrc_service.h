#pragma once

#include "utils/async_lock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace korvena {

// The device serial number: the manufacturer registration code of the card's environment, "-",
// and a 13-character serial made once per installation and kept in the secure store.
class MrcService
{
public:
    static constexpr const char *serialAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static constexpr int serialLength = 13;

    // envId as in the card certificate; none or an unknown id gives "00-0000".
    [[nodiscard]] QCoro::Task<QString> getDeviceSerialNumber(std::optional<QString> envId);
    // Never fails.
    [[nodiscard]] QCoro::Task<QString> getSdcSerialNumber();

    [[nodiscard]] static QString manufacturerCode(const std::optional<QString> &envId);

private:
    std::optional<QString> m_serial;
    AsyncLock m_making; // two first callers must not make two different serials
};

} // namespace korvena
