#pragma once

#include "models/apdu/apdu_response.h"
#include "models/exceptions/app_exception.h"
#include "utils/bytes.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace korvena {

// The exchanges of one card operation. The operation runs as one job on the card worker, so
// nothing else of the process reaches the card between its exchanges (the plug-in's card work
// takes its turn in the same queue); each exchange still opens its own context and connection.
class CardOperation
{
public:
    // `cardEvents`: pcscd's count of card events when the reader's card was recognised; an
    // exchange finds another count when the card was swapped since then.
    CardOperation(QString reader, std::optional<std::uint32_t> cardEvents)
        : m_reader(std::move(reader)), m_cardEvents(cardEvents)
    {
    }

    // One exchange: context, connection, transmit with GET RESPONSE and wrong-length rounds,
    // disconnect leaving the card powered, release. Blocking: only inside the operation's job.
    // Failures are GeneralException "Failed to send command: " + cause; CardChanged when the
    // card in the reader is not the one that was recognised.
    [[nodiscard]] ApduResponse send(const Bytes &apdu) const;

    [[nodiscard]] const QString &reader() const { return m_reader; }
    [[nodiscard]] std::optional<std::uint32_t> cardEvents() const { return m_cardEvents; }
    // Whether an exchange found another card than the one recognised, whatever the operation's
    // body made of that failure; shared by the copies of the operation.
    [[nodiscard]] bool foundCardChanged() const { return m_cardChanged->load(); }

    // Another card was put in the reader than the one recognised there.
    class CardChanged : public GeneralException
    {
    public:
        CardChanged() : GeneralException("Failed to send command: another card was put in the reader") {}
    };

private:
    QString m_reader;
    std::optional<std::uint32_t> m_cardEvents;
    std::shared_ptr<std::atomic<bool>> m_cardChanged = std::make_shared<std::atomic<bool>>(false);
};

} // namespace korvena
