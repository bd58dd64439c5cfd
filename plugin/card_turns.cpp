#include "plugin/card_turns.h"

namespace pavise {

namespace {

// The queue came with version 2 of the host's table; an older table has no such fields.
bool hasQueue(KorvenaPluginRegistrarRef host)
{
    return host && host->api && host->api->version >= 2 && host->api->beginCardOperation
           && host->api->endCardOperation;
}

} // namespace

CardTurns::Turn::Turn(KorvenaPluginRegistrarRef host)
{
    if (!hasQueue(host))
        return;
    m_host = host;
    const int granted = host->api->beginCardOperation(host);
    m_taken = granted != 0;
    m_givenUp = granted < 0;
}

CardTurns::Turn::~Turn()
{
    if (m_taken)
        m_host->api->endCardOperation(m_host);
}

} // namespace pavise
