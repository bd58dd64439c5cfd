#pragma once

#include "utils/async_lock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace korvena {

// The device serial number: the manufacturer registration code of the card's environment, "-",
// and a 13-character serial made once per installation. It is kept in the secure store and, as
// it is no secret, in a plain copy beside it, which a start uses when its protected store
// (desktop or headless) holds none or does not answer.
class MrcService
{
public:
    static constexpr const char *serialAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static constexpr int serialLength = 13;

    // The copy in the per-user application data folder, beside the protected store's file.
    [[nodiscard]] static QString defaultCopyPath();
    explicit MrcService(QString copyPath = defaultCopyPath());

    // envId as in the card certificate; none or an unknown id gives "00-0000".
    [[nodiscard]] QCoro::Task<QString> getDeviceSerialNumber(std::optional<QString> envId);
    // Never fails. The secure store first, then the copy; the copy follows the store, and a store
    // that answers with none gets the copy's; a stored value that is no serial counts as none (it
    // is named in the error log). Only when neither holds one is a new serial made
    // (the operator is told through the error log); when it cannot be kept anywhere it serves
    // this instance only.
    [[nodiscard]] QCoro::Task<QString> getSdcSerialNumber();

    [[nodiscard]] static QString manufacturerCode(const std::optional<QString> &envId);
    [[nodiscard]] static bool isSerial(const QString &text);

private:
    [[nodiscard]] std::optional<QString> readCopy() const;
    // False when it could not be written (logged).
    bool writeCopy(const QString &serial) const;

    QString m_copyPath;
    std::optional<QString> m_serial;
    AsyncLock m_making; // two first callers must not make two different serials
};

} // namespace korvena
