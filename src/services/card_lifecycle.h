#pragma once

#include "services/card/card_reader_service.h"

namespace korvena {

// The application's side of a card coming or going in the selected reader: the device
// initialisation and a synchronisation when one is taken up; its environment dropped and the
// services bound to it stopped when it goes. Keeps no state; every service is looked up in the
// registry at each use.
class CardLifecycle : public CardEventListener
{
public:
    // Initializer::init, then one synchronisation now when the periodic one runs (even when the
    // initialisation failed); the initialisation's failure is passed on.
    [[nodiscard]] QCoro::Task<> cardTakenUp() override;
    // EnvService::reset.
    void cardGone() override;
    // The periodic synchronisation, the cached card and its PIN, the back-end and invoice
    // services' dispose steps, the hourly time check; each failure is logged, the next step runs.
    [[nodiscard]] QCoro::Task<> stopCardBoundServices() override;
};

} // namespace korvena
