#pragma once

#include "models/response_code.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace korvena {

// Brings an inserted card to a device that is ready to sign: card insertion calls init, PIN entry
// (the local API or the PIN dialog) calls initialize. Keeps no state; every service it needs is
// looked up in the registry at each use, and every outcome is published in the application state.
class Initializer
{
public:
    virtual ~Initializer() = default;

    static inline const QString cardInitializationOperation = QStringLiteral("card_initialization");

    // The local HTTP server sits above the services: the registry setup tells the initializer how
    // to bring it up (the background runner) and whether it runs. Unset, neither happens.
    struct LocalServer
    {
        std::function<QCoro::Task<>()> start;
        std::function<bool()> isRunning;
    };
    static void setLocalServer(LocalServer server);

    // Starts initCard, initBackground, initTime and initLogging, in this order, without waiting
    // for any of them; allOK at once. Virtual so that tests of the card path alone can leave
    // the insertion's work out.
    [[nodiscard]] virtual QCoro::Task<ResponseCode> init();
    // Reads the card, prepares its folders and the offline environment, publishes the flags.
    // Never fails: a failure becomes an "INITIALIZATION_ERROR" entry and the flags false.
    [[nodiscard]] QCoro::Task<> initCard();
    // The local HTTP API, brought up unless it already answers.
    void initBackground();
    void initTime();
    // The "Application initialized" lifecycle entry; never fails.
    [[nodiscard]] QCoro::Task<> initLogging();

    // PIN entry. Fails only without an environment ("Env is not initialized"); otherwise every
    // outcome is a code. Once the environment is valid only the verified PIN is answered allOK,
    // any other one pinNotOK, neither with a card exchange.
    [[nodiscard]] QCoro::Task<ResponseCode> initialize(QString pin);
    // The first PIN on the card, tracked as "card_initialization".
    [[nodiscard]] QCoro::Task<ResponseCode> initializeWithPin(QString pin);

    // With the network up at PIN entry: the card's token (the stored one while valid, else a new
    // one over mutual TLS), the back-end client, the start-up commands, the tax rates. Fails with
    // a ProtocolException (networkError for anything but the card's own code).
    [[nodiscard]] QCoro::Task<> initializeOnline(QString apiEndpoint, QString pin);
    // A new token from the card in the background when the network is up; returns at once.
    void refreshTokenInBackground(QString apiEndpoint, QString pin);

    // The service restart's first disposal step; never fails.
    [[nodiscard]] QCoro::Task<> shutdown();
};

} // namespace korvena
