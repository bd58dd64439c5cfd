#pragma once

#include "models/apdu/apdu_response.h"
#include "models/exceptions/app_exception.h"
#include "services/card/card_session.h"
#include "utils/bytes.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace korvena {

// The exchanges of one card operation. The operation runs as one job on the card worker, so
// nothing else of the process reaches the card between its exchanges (the plug-in's card work
// takes its turn in the same queue); each exchange still has its own context and connection.
class CardOperation
{
public:
    // To the card of `session`. `liveSession` holds the id of the session still current (0: none):
    // an operation queued before its session ended sends nothing when its turn comes. The
    // session's count of card events tells a card swapped since it was recognised.
    CardOperation(const CardSession &session, std::shared_ptr<const std::atomic<std::uint64_t>> liveSession)
        : m_reader(session.reader), m_cardEvents(session.cardEvents), m_session(session.id),
          m_liveSession(std::move(liveSession))
    {
    }

    // One exchange: its own context (established ahead while a slow card answered the one
    // before), connection, transmit with GET RESPONSE and wrong-length rounds, disconnect leaving
    // the card powered, release. Blocking: only inside the operation's job.
    // Failures are GeneralException "Failed to send command: " + cause; CardChanged when the
    // card in the reader is not the one that was recognised. Nothing goes out once the session
    // has ended, nor once the operation's caller has given it up.
    [[nodiscard]] ApduResponse send(const Bytes &apdu) const;

    [[nodiscard]] const QString &reader() const { return m_reader; }
    [[nodiscard]] std::uint64_t sessionId() const { return m_session; }
    [[nodiscard]] std::optional<std::uint32_t> cardEvents() const { return m_cardEvents; }
    // Whether an exchange found another card than the one recognised, or was answered as if the
    // card had left (no card, removed, reset, unpowered), whatever the operation's body made of
    // that failure; shared by the copies of the operation. No exchange goes out after it.
    [[nodiscard]] bool foundCardChanged() const { return m_cardChanged->load(); }
    // Set once the operation's caller has given it up (its answers would reach nobody); shared by
    // the copies of the operation.
    [[nodiscard]] const std::shared_ptr<std::atomic<bool>> &abandonment() const { return m_abandoned; }

    // Another card was put in the reader than the one recognised there.
    class CardChanged : public GeneralException
    {
    public:
        CardChanged() : GeneralException("Failed to send command: another card was put in the reader") {}
    };

private:
    QString m_reader;
    std::optional<std::uint32_t> m_cardEvents;
    std::uint64_t m_session = 0;
    std::shared_ptr<const std::atomic<std::uint64_t>> m_liveSession;
    std::shared_ptr<std::atomic<bool>> m_cardChanged = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_abandoned = std::make_shared<std::atomic<bool>>(false);
};

} // namespace korvena
