#include "services/card/card_operation.h"

#include "services/card/card_service_platform.h"
#include "services/card/pcsc_connection.h"

#include <memory>
#include <optional>

namespace korvena {

ApduResponse CardOperation::send(const Bytes &apdu) const
{
    if (m_liveSession && m_liveSession->load() != m_session)
        throw GeneralException("Failed to send command: the card session has ended");
    // The rest of an operation given up, say after a slow first answer, would go to the card for
    // nobody, in the time of the work behind it.
    if (m_abandoned->load())
        throw GeneralException("Failed to send command: its operation was given up");
    // Once an exchange suggested the card left, the rest of the operation is not for the card
    // there now, whatever it is.
    if (m_cardChanged->load())
        throw CardChanged();
    try {
        pcsc::ContextAhead &contexts = pcsc::ContextAhead::instance();
        bool ahead = false;
        std::unique_ptr<pcsc::Context> context = contexts.take(ahead);
        std::optional<pcsc::Card> connection;
        try {
            connection.emplace(*context, m_reader);
        } catch (const std::exception &) {
            // One established ahead may have outlived its pcscd; nothing reached the card yet.
            if (!ahead)
                throw;
            const auto stale = contexts.dropAhead();
            context = contexts.take(ahead);
            connection.emplace(*context, m_reader);
        }
        const pcsc::Card &card = *connection;
        // Only to the card that was recognised in the reader: one swapped in since then has not
        // been read, and must not sign under the other card's name nor spend its PIN tries.
        // Asked of the connection, which costs pcscd far less than a status-change query on every
        // exchange; a reset since the connect fails the exchange here as its transmit would.
        if (m_cardEvents && card.cardEvents() != *m_cardEvents) {
            *m_cardChanged = true;
            throw CardChanged();
        }
        Bytes answer;
        {
            const pcsc::ContextAhead::Transmitting transmitting;
            const Bytes first = card.transmit(apdu);
            answer = processCommand(apdu, [&card](const Bytes &command) { return card.transmit(command); }, first);
        }
        return ApduResponse::parse(answer);
    } catch (const CardChanged &) {
        throw;
    } catch (const pcsc::Error &e) {
        // A reader that misses a quick swap still reports the new card as not yet powered, or
        // the old one as removed or reset: the session's card may be gone.
        if (e.meansCardLeft())
            *m_cardChanged = true;
        throw GeneralException(std::string("Failed to send command: ") + e.what());
    } catch (const GeneralException &e) {
        throw GeneralException("Failed to send command: " + e.message());
    } catch (const std::exception &e) {
        throw GeneralException(std::string("Failed to send command: ") + e.what());
    }
}

} // namespace korvena
