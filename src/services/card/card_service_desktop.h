#pragma once

#include "services/card/card_operation.h"
#include "services/card/card_reader_state.h"
#include "services/card/card_service_platform.h"
#include "services/card/pcsc_connection.h"
#include "utils/timer.h"

#include <cstdint>
#include <type_traits>

#include <QHash>

#include <atomic>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvena {

// The reader platform over pcsc-lite, the only one (not one of several per system). Every
// operation opens its own context on a worker thread and releases it on every path; no context
// or connection is kept between operations.
class CardServiceDesktop : public QObject, public CardServicePlatform
{
    Q_OBJECT
public:
    static constexpr const char *channelName = "smart_card_ssl";

    explicit CardServiceDesktop(QObject *parent = nullptr);
    ~CardServiceDesktop() override;

    QCoro::Task<> initialize() override;
    QCoro::Task<QStringList> getReaders() override;
    QCoro::Task<std::optional<QString>> getSelectedReader() override;
    QCoro::Task<> selectReader(QString readerName) override;
    QCoro::Task<> start() override;
    void stop() override;
    void dispose() override;
    QCoro::Task<> connect(std::optional<QString> readerName = std::nullopt) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<ApduResponse> sendCommand(Bytes apdu) override;
    [[nodiscard]] std::optional<CardSession> currentSession() const override { return m_session; }
    // Runs `body(CardOperation &)` as one card operation on the card of the session (by default
    // the current one): one job on the card worker, its exchanges back to back with nothing of
    // anyone else's between them. The body's own exceptions reach the caller unchanged; a session
    // that has ended fails the operation before anything is sent; a swapped card (CardChanged) is
    // taken as removed; a worker that gives the job up fails it as "Failed to send command: ...".
    // Given `overdue`, the operation is one whose answer must not be lost (a signing): past the
    // card time limit `overdue` is called and the caller still gets the answer when it comes; a
    // card that has not answered by the session bound ends its session.
    template<typename F, typename T = std::invoke_result_t<F &, CardOperation &>>
    QCoro::Task<T> runOperation(F body, std::optional<CardSession> session = std::nullopt,
                                std::function<void()> overdue = nullptr);
    QCoro::Task<QString> getToken(QString pin, QString url) override;
    // Something the card of the session answered shows another card in its reader (a counter
    // that went back): the session ends as at a removal, and the next look reads the card anew.
    void cardMayHaveLeft(const CardSession &session);

    Stream<QString> &cardInserted() override { return m_cardInserted; }
    Stream<QString> &cardRemoved() override { return m_cardRemoved; }
    Stream<QString> &readerConnected() override { return m_readerConnected; }
    Stream<QString> &readerDisconnected() override { return m_readerDisconnected; }

    // For the tests and the diagnostic views.
    [[nodiscard]] const std::optional<QString> &currentReader() const { return m_currentReader; }
    [[nodiscard]] const std::vector<CardReaderState> &readerStates() const { return m_readerStates; }
    [[nodiscard]] bool isMonitoring() const { return m_isMonitoring; }
    [[nodiscard]] bool hasCardPresent() const { return m_hasCardPresent; }
    [[nodiscard]] std::chrono::milliseconds nextPollInterval() const;

private:
    // The card of the session (checked current by the caller), which an operation may talk to;
    // marks a command as running.
    [[nodiscard]] CardOperation beginOperation(const CardSession &session);
    // Clears the mark; a swapped card is taken as removed. Returns the failure the caller is to get.
    std::exception_ptr endOperation(const CardOperation &card, std::exception_ptr failure);
    // A signing of the session still waits for the card at the session bound: the session ends, as
    // when the card is taken out.
    void cardUnanswered(const CardSession &session);
    QCoro::Task<> initializeReaderStates();
    QCoro::Task<> loadPersistedReader();
    void updateReaderStates(const QStringList &names);
    QCoro::Task<> disconnectCard();
    QCoro::Task<std::optional<QString>> findReaderWithCard(QStringList names);
    QCoro::Task<> pollReaders();
    QCoro::Task<> pollReadersLocked();
    void checkForReaderChanges(const QStringList &names);
    // A card seen in the reader of the state: cardInserted, and its session when it is selected.
    void cardFound(CardReaderState &state, std::uint32_t cardEvents);
    // Looks at the selected reader at once; a card there begins its session.
    QCoro::Task<> recogniseSelectedCard();
    // The card of the state was taken out or swapped: cardRemoved.
    void cardGone(CardReaderState &state);
    // A card recognised in the selected reader begins a session, unless it is the session's own.
    void beginSession(const QString &reader, std::uint32_t cardEvents);
    // The session's card left, or its reader did, or another reader was selected.
    void endSession(const QString &reader);
    QCoro::Task<> restorePersistedReaderIfMatches(QString readerName);
    void scheduleNextPoll();
    QCoro::Task<> onPollTimer();
    CardReaderState &stateFor(const QString &name);
    [[nodiscard]] bool anyCardPresent() const;
    [[nodiscard]] bool readerHasCard(const QString &name) const;
    [[nodiscard]] bool selectedReaderHasCard() const;
    [[nodiscard]] static QStringList withoutStarred(QStringList names);

    bool m_initialized = false;
    bool m_isMonitoring = false;
    std::unique_ptr<Timer> m_pollTimer;
    bool m_hasCardPresent = false;
    QStringList m_cachedReaders;
    std::optional<std::int64_t> m_lastReaderListing; // monotonic microseconds of the listing: a step of the wall clock must not stop refreshes
    bool m_isPolling = false;
    std::vector<CardReaderState> m_readerStates;
    QStringList m_knownReaders;
    std::optional<QString> m_currentReader;
    // Per reader, pcscd's count of card events when its card was recognised.
    QHash<QString, std::uint32_t> m_cardEvents;
    bool m_isExecutingCommand = false;
    // The polls found PC/SC not answering (told once, and once more when it answers again).
    bool m_pcscUnanswered = false;
    bool m_pcscdMissing = false;
    std::optional<CardSession> m_session;
    // The id of the live session (0: none), read by queued exchanges on the card worker, so one
    // queued before the session ended is refused when its turn comes.
    std::shared_ptr<std::atomic<std::uint64_t>> m_liveSession = std::make_shared<std::atomic<std::uint64_t>>(0);
    Stream<QString> m_cardInserted;
    Stream<QString> m_cardRemoved;
    Stream<QString> m_readerConnected;
    Stream<QString> m_readerDisconnected;
    // Coroutines still running hold this; they stop touching the object once it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

template<typename F, typename T>
QCoro::Task<T> CardServiceDesktop::runOperation(F body, std::optional<CardSession> session,
                                                std::function<void()> overdue)
{
    static_assert(!std::is_void_v<T>, "a card operation gives its answers back");
    // Thrown before any local of the frame exists: g++ 12 mishandles a throw from a local's
    // initialiser in a coroutine.
    if (!m_currentReader)
        throw GeneralException("Failed to send command: No reader selected");
    // Only to the card of the session: one swapped in since (in this reader or another) has not
    // been read, and must not sign under the other card's name nor spend its PIN tries.
    if (session && m_session != *session)
        throw GeneralException("Failed to send command: the card session has ended");
    // A card in the selected reader that no poll has seen yet (the first read after a start) is
    // recognised now, and its session begins.
    if (!session && (!m_session || m_session->reader != *m_currentReader))
        co_await recogniseSelectedCard();
    if (!m_currentReader || !m_session || m_session->reader != *m_currentReader)
        throw GeneralException("Failed to send command: no card recognised in the selected reader");
    const std::shared_ptr<bool> alive = m_alive;
    const CardOperation card = beginOperation(*m_session);
    pcsc::JobOptions options;
    options.abandoned = card.abandonment();
    // A signing still unanswered at the session bound ends the session, so that the next session
    // finds out from the card what became of it. Other work's callers have gone at the limit.
    if (overdue) {
        options.givenUp = [this, alive, unanswered = *m_session] {
            if (*alive)
                cardUnanswered(unanswered);
        };
    }
    options.overdue = std::move(overdue);
    auto work = pcsc::run(
        [card, body = std::move(body)]() mutable -> T {
            CardOperation exchanges = card;
            return body(exchanges);
        },
        std::move(options));
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        T answers = co_await std::move(work);
        value.emplace(std::move(answers));
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive)
        failure = endOperation(card, failure);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*value);
}

} // namespace korvena
