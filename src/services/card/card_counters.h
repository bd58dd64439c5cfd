#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace korvena {

// The last total counter of each card, by UID: a card counts every signature up, so a signature
// whose counter is not past its card's last one came from another card. Known from the signatures
// of this run and from what is stored for the card, so that it holds across a restart.
// Thread-safe: a signature is checked on the card's thread as soon as it is answered.
class CardCounters
{
public:
    // Whether the card has a last counter here (from a signature or a seed).
    [[nodiscard]] bool knows(const std::string &uid) const;
    // The card's last counter as stored or journaled for it; a later one already known stays.
    void seed(const std::string &uid, std::int64_t lastCounter);
    // Whether a signature's total counter is past the card's last one; noted as the last when it is.
    [[nodiscard]] bool countsOn(const std::string &uid, std::int64_t totalCounter);
    [[nodiscard]] std::optional<std::int64_t> last(const std::string &uid) const;

private:
    mutable std::mutex m_guard;
    std::map<std::string, std::int64_t> m_last;
};

} // namespace korvena
