/*
 * Keeps the highest total counter known for each card UID in one map. A mutex guards every access,
 * so checking a counter and noting it happen as one step.
 */
#include "services/card/card_counters.h"

#include <algorithm>

namespace korvena {

bool CardCounters::knows(const std::string &uid) const
{
    const std::lock_guard<std::mutex> lock(m_guard);
    return m_last.contains(uid);
}

void CardCounters::seed(const std::string &uid, std::int64_t lastCounter)
{
    const std::lock_guard<std::mutex> lock(m_guard);
    const auto [found, added] = m_last.try_emplace(uid, lastCounter);
    // The stored value may be older: with 12 known, seeding 9 keeps 12.
    if (!added)
        found->second = std::max(found->second, lastCounter);
}

bool CardCounters::countsOn(const std::string &uid, std::int64_t totalCounter)
{
    const std::lock_guard<std::mutex> lock(m_guard);
    const auto found = m_last.find(uid);
    // An unknown UID passes with any counter. With 10 noted, 11 passes, while 10 or 9 fails and
    // leaves 10 in place.
    if (found != m_last.end() && totalCounter <= found->second)
        return false;
    m_last[uid] = totalCounter;
    return true;
}

std::optional<std::int64_t> CardCounters::last(const std::string &uid) const
{
    const std::lock_guard<std::mutex> lock(m_guard);
    const auto found = m_last.find(uid);
    if (found == m_last.end())
        return std::nullopt;
    return found->second;
}

} // namespace korvena
