#pragma once

#include "models/apdu/apdu_response.h"
#include "services/card/card_session.h"
#include "utils/bytes.h"
#include "utils/stream.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace korvena {

// The card readers as the application sees them: listing, polling with four events, the selected
// reader, one APDU exchange at a time (serialised by the caller) and the plug-in's token fetch.
// CardServiceDesktop is its one implementation.
class CardServicePlatform
{
public:
    virtual ~CardServicePlatform() = default;

    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<QStringList> getReaders() = 0;
    virtual QCoro::Task<std::optional<QString>> getSelectedReader() = 0;
    virtual QCoro::Task<> selectReader(QString readerName) = 0;
    virtual QCoro::Task<> start() = 0;
    virtual void stop() = 0;
    virtual void dispose() = 0;
    virtual QCoro::Task<> connect(std::optional<QString> readerName = std::nullopt) = 0;
    virtual QCoro::Task<> disconnect() = 0;
    // To the card of the current session.
    virtual QCoro::Task<ApduResponse> sendCommand(Bytes apdu) = 0;
    // The session of the card recognised in the selected reader, if any.
    [[nodiscard]] virtual std::optional<CardSession> currentSession() const = 0;
    virtual QCoro::Task<QString> getToken(QString pin, QString url) = 0;

    virtual Stream<QString> &cardInserted() = 0;
    virtual Stream<QString> &cardRemoved() = 0;
    virtual Stream<QString> &readerConnected() = 0;
    virtual Stream<QString> &readerDisconnected() = 0;
};

// Completes one command's answer with GET RESPONSE (61xx) and one wrong-length resend (6Cxx, first
// answer only). At most 50 rounds; running out gives the empty answer, which the caller rejects.
// `transmit` sends on the exchange's own connection.
[[nodiscard]] Bytes processCommand(const Bytes &command, const std::function<Bytes(const Bytes &)> &transmit,
                                   Bytes firstAnswer);

} // namespace korvena
