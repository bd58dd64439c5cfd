#pragma once

#include "services/card/card_reads.h"
#include "services/card/card_service_desktop.h"

#include <QObject>

#include <memory>
#include <optional>

namespace korvena {

// What the application does when the card in the selected reader comes or goes. The card path
// only tells of it (CardLifecycle acts on it), so that the hardware never drives the application.
class CardEventListener
{
public:
    virtual ~CardEventListener() = default;
    // A card was taken up in the selected reader: it is read and what follows is started. Fails
    // as reading the card fails.
    [[nodiscard]] virtual QCoro::Task<> cardTakenUp() = 0;
    // The card or its reader has gone: the card's environment is dropped. Never fails.
    virtual void cardGone() = 0;
    // Then the services bound to the card stop. Never fails.
    [[nodiscard]] virtual QCoro::Task<> stopCardBoundServices() = 0;
};

// The application's one entry to the card readers: the reader platform, made lazily, its polling,
// the reader list and selection, the token fetch, every APDU exchange one at a time; the reader
// and card state published, and the listener told, when a card or a reader comes or goes.
class CardReaderService : public QObject
{
    Q_OBJECT
public:
    explicit CardReaderService(std::shared_ptr<CardEventListener> listener, QObject *parent = nullptr);
    ~CardReaderService() override;

    QCoro::Task<> initialize();
    QCoro::Task<> start();
    void stop();
    // The registry's disposal step.
    void dispose();

    QCoro::Task<QStringList> getReaders();
    QCoro::Task<> selectReader(QString readerName);
    QCoro::Task<QString> getToken(QString pin, QString url);
    // One exchange as an operation of its own. The application's own operations go through
    // runOperation; this is the single exchange that the card tests and benchmarks measure.
    QCoro::Task<ApduResponse> sendCommand(Bytes apdu);
    // See CardServiceDesktop::cardMayHaveLeft.
    void cardMayHaveLeft(const CardSession &session)
    {
        if (m_platform)
            m_platform->cardMayHaveLeft(session);
    }
    // The session of the card in the selected reader, once it has been recognised.
    [[nodiscard]] std::optional<CardSession> currentSession() const;
    // The only way the application talks to the card: `body(CardOperation &)` runs as one whole
    // operation, its exchanges with nothing of another operation (korvena's or the plug-in's)
    // between them, operations in the order asked (see CardServiceDesktop::runOperation). Given a
    // session, the operation goes only to that session's card and is refused once it has ended.
    // Given `overdue`, it runs to its end: `overdue` is called past the card time limit, and the
    // answer still comes to the caller (unless the card has not answered by the session bound).
    template<typename F, typename T = std::invoke_result_t<F &, CardOperation &>>
    QCoro::Task<T> runOperation(F body, std::optional<CardSession> session = std::nullopt,
                                std::function<void()> overdue = nullptr)
    {
        if (!m_initialized)
            co_await initialize();
        auto operation = m_platform->runOperation(std::move(body), std::move(session), std::move(overdue));
        co_return co_await std::move(operation);
    }

    [[nodiscard]] bool isInitialized() const { return m_initialized; }
    [[nodiscard]] bool isStarted() const { return m_isStarted; }
    // The platform, once initialised; for tests and diagnostics.
    [[nodiscard]] CardServiceDesktop *platform() const { return m_platform.get(); }

private:
    QCoro::Task<> refreshReaders();
    void setupEventListeners();
    void disposeSubscriptions();
    void onCardInserted(const QString &readerName);
    QCoro::Task<> handleCardInsertion(CardReads::Hold reading);
    void onCardRemoved(const QString &readerName);
    // The listener drops the card environment; a failure is logged, the removal goes on.
    void resetEnvironment();
    QCoro::Task<> handleCardRemoval(QString readerName);
    QCoro::Task<> handleReaderDisconnected();
    QCoro::Task<> restartDependentServices();
    [[nodiscard]] bool isOtherReader(const QString &readerName) const;

    const std::shared_ptr<CardEventListener> m_listener;
    std::unique_ptr<CardServiceDesktop> m_platform;
    bool m_creatingPlatform = false;
    bool m_initialized = false;
    bool m_isStarted = false;
    std::optional<Subscription> m_cardInsertedSubscription;
    std::optional<Subscription> m_cardRemovedSubscription;
    std::optional<Subscription> m_readerConnectedSubscription;
    std::optional<Subscription> m_readerDisconnectedSubscription;
    QStringList m_publishedReaders;
    // The reader of the card whose insertion was taken up: its removal is this card's removal even
    // when the selection has already moved on to a card put into another reader.
    std::optional<QString> m_cardReader;
    // The start's look found a card: its read is under way until the insertion takes it up.
    CardReads::Hold m_foundAtStart;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace korvena
