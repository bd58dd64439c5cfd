#pragma once

#include <QString>

#include <cstdint>

namespace korvena {

// One card in one reader, from the moment it is recognised until it leaves the reader. Whatever
// was read from a card, its environment and its PIN, belongs to the session it was read in: an
// exchange meant for a session goes to no other card, so a card swapped in (in the same reader or
// another one) is spoken to only after a session of its own has begun.
struct CardSession
{
    std::uint64_t id = 0;  // never reused within a run of the program, service restarts included
    QString reader;
    // pcscd's count of card events of the reader when the card was recognised; a card taken out
    // and put back (or another one put in) changes it.
    std::uint32_t cardEvents = 0;

    friend bool operator==(const CardSession &, const CardSession &) = default;
};

} // namespace korvena
