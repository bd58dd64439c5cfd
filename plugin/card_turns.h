#pragma once

#include "host/plugin_api.h"

namespace pavise {

// The plug-in's turns at the card. Inside korvena the host keeps one queue of card operations for
// the whole process: a turn waits for the card there and holds it, so nothing of korvena's comes
// between the exchanges of one operation of the plug-in. A host without that queue (or none, as in
// the plug-in's own tests) grants every turn at once. A turn covers card exchanges only, never a
// network wait. A turn the host gives up (the card slower than its card session's bound) ends the
// operation: its next exchange fails.
class CardTurns
{
public:
    CardTurns() = default;
    explicit CardTurns(KorvenaPluginRegistrarRef host) : m_host(host) {}

    class Turn
    {
    public:
        explicit Turn(KorvenaPluginRegistrarRef host);
        ~Turn();
        Turn(Turn &&other) noexcept : m_host(other.m_host), m_taken(other.m_taken), m_givenUp(other.m_givenUp)
        {
            other.m_taken = false;
        }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;

        // Taken inside a turn the host has given up (past its card session's bound).
        [[nodiscard]] bool givenUp() const { return m_givenUp; }

    private:
        KorvenaPluginRegistrarRef m_host = nullptr;
        bool m_taken = false;
        bool m_givenUp = false;
    };

    // Blocks until the card is granted; holds it while the turn lives.
    [[nodiscard]] Turn take() const { return Turn(m_host); }
    // Inside a turn: false once the host has given it up, and nothing more may go to the card.
    [[nodiscard]] bool stillHeld() const { return !take().givenUp(); }

private:
    KorvenaPluginRegistrarRef m_host = nullptr;
};

} // namespace pavise
