#pragma once

#include "services/card/card_service_desktop.h"

#include <QObject>

#include <memory>
#include <optional>

namespace korvena {

// The application's one entry to the card readers: the reader platform, made lazily, its polling,
// the reader list and selection, the token fetch, every APDU exchange one at a time, and what
// the system does when a card or a reader comes or goes.
class CardReaderService : public QObject
{
    Q_OBJECT
public:
    explicit CardReaderService(QObject *parent = nullptr);
    ~CardReaderService() override;

    QCoro::Task<> initialize();
    QCoro::Task<> start();
    void stop();
    // The registry's disposal step.
    void dispose();

    QCoro::Task<QStringList> getReaders();
    QCoro::Task<> selectReader(QString readerName);
    QCoro::Task<QString> getToken(QString pin, QString url);
    // The only way the application sends an APDU: one exclusive exchange, in the order asked.
    QCoro::Task<ApduResponse> sendCommand(Bytes apdu);
    // The same, only to the card of the session; refused once that session has ended.
    QCoro::Task<ApduResponse> sendCommand(Bytes apdu, CardSession session);
    // The session of the card in the selected reader, once it has been recognised.
    [[nodiscard]] std::optional<CardSession> currentSession() const;

    [[nodiscard]] bool isInitialized() const { return m_initialized; }
    [[nodiscard]] bool isStarted() const { return m_isStarted; }
    // The platform, once initialised; for tests and diagnostics.
    [[nodiscard]] CardServiceDesktop *platform() const { return m_platform.get(); }

private:
    QCoro::Task<> refreshReaders();
    void setupEventListeners();
    void disposeSubscriptions();
    void onCardInserted(const QString &readerName);
    QCoro::Task<> handleCardInsertion();
    void onCardRemoved(const QString &readerName);
    // Drops the card environment; a failure is logged, the removal goes on.
    void resetEnvironment();
    QCoro::Task<> handleCardRemoval(QString readerName);
    QCoro::Task<> handleReaderDisconnected();
    QCoro::Task<> restartDependentServices();
    [[nodiscard]] bool isOtherReader(const QString &readerName) const;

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
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace korvena
