/*
 * Watches the PC/SC readers from a single-shot poll timer, keeps which reader is selected, and
 * gives the card in it a numbered session to which card operations and token requests are tied. A
 * poll first brings the reader list up to date, then compares each reader's card and event count
 * with the last look; cardFound and cardGone turn the differences into sessions and events.
 * Blocking work goes into jobs that capture copies and not the object, and a shared alive flag
 * tells a resumed coroutine whether the object still exists. While m_isExecutingCommand is set, no
 * poll starts. A reader restored by initialize before start is the one start looks at first.
 */
#include "services/card/card_service_desktop.h"

#include "models/exceptions/app_exception.h"
#include "services/card/pcsc_connection.h"
#include "services/card/plugin_channel.h"
#include "services/registry/service_locator.h"
#include "services/system/secure_storage_service.h"
#include "utils/clock.h"
#include "utils/detached_task.h"
#include "utils/logger.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Counted for the process, not per platform: a session of the platform before a service restart
// never passes for one of the platform after it.
std::uint64_t nextSessionId()
{
    // Raised before it is returned, so the first id is 1 and 0 stays free to mean no session in
    // m_liveSession.
    static std::uint64_t last = 0;
    return ++last;
}

constexpr std::chrono::milliseconds getReadersListingTimeout{3000};
constexpr std::chrono::milliseconds pollListingTimeout{2000};
constexpr std::int64_t microsecondsPerSecond = 1'000'000;
// Bounds the rounds in processCommand, so that a card which announces more data again and again
// cannot keep the loop going for ever.
constexpr int maxResponseRounds = 50;

std::string textOf(const std::exception_ptr &error)
{
    // The exception is thrown again only to learn its type. GeneralException comes first so that
    // its own message() is used.
    try {
        std::rethrow_exception(error);
    } catch (const GeneralException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void logServiceFailure(const char *place, const std::exception_ptr &error)
{
    Logger::warning(std::string("[CardServiceDesktop.") + place + "] " + textOf(error));
}

std::shared_ptr<SecureStorageService> secureStorage()
{
    return serviceLocator().get<SecureStorageService>();
}

// Built outside the coroutine: g++ 12 cannot keep an initializer list in a coroutine frame.
host::CodecValue tokenArguments(const QString &url, const QString &pin, const QString &reader,
                                const std::optional<CardSession> &session)
{
    // All values go as text. Without a session for this very reader the cardEvents entry is left
    // out, so the count of one reader's card is never sent along with another reader's name.
    host::CodecMap arguments;
    arguments.emplace_back(host::CodecValue("url"), host::CodecValue(url.toStdString()));
    arguments.emplace_back(host::CodecValue("pin"), host::CodecValue(pin.toStdString()));
    arguments.emplace_back(host::CodecValue("readerName"), host::CodecValue(reader.toStdString()));
    // The plug-in presents the PIN only to the card of the session: it may get to the card long
    // after this call, behind other requests.
    if (session && session->reader == reader)
        arguments.emplace_back(host::CodecValue("cardEvents"), host::CodecValue(std::to_string(session->cardEvents)));
    return host::CodecValue(std::move(arguments));
}

} // namespace

// Completes an answer the card gave in parts, following the ISO 7816 status bytes at its end. With
// 61 xx the rest is fetched and joined on: AA BB 61 02 leads to the request 00 C0 00 00 02, and
// the reply CC DD 90 00 makes the result AA BB CC DD 90 00. With 6C xx the command is sent once
// more with the length the card named. Any other status ends the loop, and the answer is returned
// with that status still on it.
Bytes processCommand(const Bytes &command, const std::function<Bytes(const Bytes &)> &transmit, Bytes firstAnswer)
{
    Bytes result;
    Bytes current = std::move(firstAnswer);
    bool finished = false;
    int counter = 0;
    while (!finished && counter < maxResponseRounds) {
        // Too short to hold the two status bytes, so there is nothing to decide on and the caller
        // gets it as it came.
        if (current.size() < 2)
            return current;
        const std::uint8_t sw1 = current[current.size() - 2];
        const std::uint8_t sw2 = current.back();
        ++counter;
        if (sw1 == 0x61) {
            const Bytes reply = transmit(Bytes{0x00, 0xC0, 0x00, 0x00, sw2});
            if (reply.size() < 2) {
                // The follow-up brought no status. The data gathered so far is returned with its
                // 61 xx, which shows the caller that more was due.
                result = current;
                finished = true;
                continue;
            }
            // The old status is cut off so that it does not end up in the middle of the data. The
            // reply's status becomes the end of the joined bytes, where the next round looks for
            // it.
            Bytes joined(current.begin(), current.end() - 2);
            joined.insert(joined.end(), reply.begin(), reply.end());
            if (reply[reply.size() - 2] == 0x61) {
                current = std::move(joined);
            } else {
                result = std::move(joined);
                finished = true;
            }
        } else if (sw1 == 0x6C && counter == 1 && !command.empty()) {
            // The last byte of the command is taken as its expected length: 00 B0 00 00 00
            // answered by 6C 10 goes out again as 00 B0 00 00 10. This happens in the first round
            // only, so a second 6C is handed to the caller instead of being repeated.
            Bytes resend = command;
            resend.back() = sw2;
            current = transmit(resend);
        } else {
            result = current;
            finished = true;
        }
    }
    return result;
}

CardServiceDesktop::CardServiceDesktop(QObject *parent) : QObject(parent)
{
    // The plug-in keeps the card until its operation ends; one still at it at the session bound
    // has a card (or a pcscd) that does not answer, as a silent signing has.
    PluginChannel::setTurnSilent([this, alive = m_alive] {
        // The handler stays with PluginChannel and may be called after this object is gone, so the
        // captured flag is looked at before any member.
        if (!*alive || !m_session)
            return;
        Logger::warning("[CardServiceDesktop] The plug-in's card operation is still under way at the card session's bound");
        cardUnanswered(*m_session);
    });
}

// Suspended coroutines hold their own copy of this shared flag; clearing it tells them, when they
// resume, to leave the members alone.
CardServiceDesktop::~CardServiceDesktop()
{
    *m_alive = false;
}

QStringList CardServiceDesktop::withoutStarred(QStringList names)
{
    names.removeIf([](const QString &name) { return name.contains(u'*'); });
    return names;
}

// With a card present the next look comes after one second instead of three, so that a removal or
// a swap is noticed sooner.
std::chrono::milliseconds CardServiceDesktop::nextPollInterval() const
{
    return m_hasCardPresent ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(3000);
}

// The reader states have to be there before the stored reader is loaded, because its name is
// checked against them.
QCoro::Task<> CardServiceDesktop::initialize()
{
    if (m_initialized)
        co_return;
    co_await initializeReaderStates();
    co_await loadPersistedReader();
    m_initialized = true;
}

QCoro::Task<> CardServiceDesktop::initializeReaderStates()
{
    // Copied into the coroutine's frame: after a co_await the object may be gone, and m_alive with
    // it, while this copy can still be read.
    const std::shared_ptr<bool> alive = m_alive;
    try {
        const QStringList names = co_await pcsc::run([] { return pcsc::Context().listReaders(); });
        if (!*alive)
            co_return;
        m_readerStates.clear();
        for (const QString &name : names)
            m_readerStates.push_back({name, false});
        // Readers present from the beginning count as known, so the first poll does not report
        // them as newly connected. Their cards, whose flags start as false, are still reported as
        // inserted.
        m_knownReaders = names;
    } catch (...) {
        // Uses no member, so it needs no look at the alive flag.
        logServiceFailure("initializeReaderStates", std::current_exception());
    }
}

QCoro::Task<> CardServiceDesktop::loadPersistedReader()
{
    try {
        const std::optional<QString> stored = co_await secureStorage()->getSelectedReader();
        if (stored && !stored->isEmpty()) {
            const bool known = std::any_of(m_readerStates.begin(), m_readerStates.end(),
                                           [&](const CardReaderState &s) { return s.name == *stored; });
            if (known)
                m_currentReader = *stored;
            else
                co_await secureStorage()->clearSelectedReader();
        }
    } catch (...) {
        logServiceFailure("loadPersistedReader", std::current_exception());
    }
}

QCoro::Task<QStringList> CardServiceDesktop::getReaders()
{
    const std::int64_t now = Clock::monotonicMicroseconds();
    // The division gives whole seconds: a listing 1.9 s old counts as 1 and is served from the
    // cache, one of 2.0 s is renewed. An empty list is not served from here, so a caller without
    // readers makes a fresh listing each time.
    if (m_lastReaderListing && (now - *m_lastReaderListing) / microsecondsPerSecond < 2 && !m_cachedReaders.isEmpty())
        co_return QStringList(m_cachedReaders);
    const std::shared_ptr<bool> alive = m_alive;
    try {
        const std::optional<QStringList> listed = co_await pcsc::listReadersWithin(getReadersListingTimeout);
        if (!*alive)
            co_return QStringList();
        // When no list came, the cached one stands in and its time is renewed below, so unless it
        // is empty the next two seconds of calls do not ask PC/SC again.
        const QStringList names = withoutStarred(listed ? *listed : m_cachedReaders);
        m_cachedReaders = names;
        m_lastReaderListing = Clock::monotonicMicroseconds();
        // An empty listing leaves the states as they are; taking out unplugged readers, with their
        // events and sessions, is the work of checkForReaderChanges.
        if (!names.isEmpty())
            updateReaderStates(names);
        co_return names;
    } catch (...) {
        logServiceFailure("getReaders", std::current_exception());
    }
    co_return QStringList(m_cachedReaders);
}

// Rebuilds the states in the order of the names and carries the card flags over by name. With A
// holding a card and B empty, the names B and C give B and C, both empty. The vector is replaced,
// so references from stateFor and positions noted before a co_await no longer hold;
// pollReadersLocked checks for this.
void CardServiceDesktop::updateReaderStates(const QStringList &names)
{
    std::vector<CardReaderState> states;
    for (const QString &name : names) {
        bool hasCard = false;
        for (const CardReaderState &old : m_readerStates) {
            if (old.name == name)
                hasCard = old.hasCard;
        }
        states.push_back({name, hasCard});
    }
    m_readerStates = std::move(states);
}

QCoro::Task<std::optional<QString>> CardServiceDesktop::getSelectedReader()
{
    co_return std::optional<QString>(m_currentReader);
}

// Nothing is changed until the reader has been found in a fresh listing. Selecting the reader that
// is already selected only stores it again and keeps its session.
QCoro::Task<> CardServiceDesktop::selectReader(QString readerName)
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        const QStringList names = co_await pcsc::run([] { return pcsc::Context().listReaders(); });
        if (!names.contains(readerName))
            throw GeneralException("Reader not found: " + readerName.toStdString());
    } catch (...) {
        // The error thrown just above is caught here as well, so the caller reads: Failed to
        // select reader: Reader not found: and the name.
        throw GeneralException("Failed to select reader: " + textOf(std::current_exception()));
    }
    if (!*alive)
        co_return;
    const std::optional<QString> previous = m_currentReader;
    m_currentReader = readerName;
    if (previous != readerName) {
        // The card of the old selection is left and the one of the new selection is taken up, as
        // if the first were taken out and the second put in: each gets its own session.
        if (m_session)
            endSession(m_session->reader);
        // Only the event is sent. The card is still in the old reader, so its flag stays set and
        // the next poll does not report it as inserted.
        if (previous && readerHasCard(*previous))
            m_cardRemoved.add(*previous);
        // A session is told apart by its card's event count, so none is begun before that count is
        // on record.
        if (selectedReaderHasCard() && m_cardEvents.contains(readerName)) {
            beginSession(readerName, m_cardEvents.value(readerName));
            m_cardInserted.add(readerName);
        }
    }
    try {
        co_await secureStorage()->saveSelectedReader(readerName);
    } catch (...) {
        // The selection already holds in memory; a failed save only means that it is not
        // remembered, and the caller sees no error.
        logServiceFailure("selectReader", std::current_exception());
    }
}

// Adds an empty state for an unknown reader. The reference points into a vector, so it must not be
// kept across a co_await or another call that may add a state.
CardReaderState &CardServiceDesktop::stateFor(const QString &name)
{
    for (CardReaderState &state : m_readerStates) {
        if (state.name == name)
            return state;
    }
    m_readerStates.push_back({name, false});
    return m_readerStates.back();
}

bool CardServiceDesktop::anyCardPresent() const
{
    return std::any_of(m_readerStates.begin(), m_readerStates.end(), [](const CardReaderState &s) { return s.hasCard; });
}

// Unlike stateFor this adds nothing: a reader without a state counts as one without a card.
bool CardServiceDesktop::readerHasCard(const QString &name) const
{
    return std::any_of(m_readerStates.begin(), m_readerStates.end(),
                       [&](const CardReaderState &s) { return s.name == name && s.hasCard; });
}

bool CardServiceDesktop::selectedReaderHasCard() const
{
    return m_currentReader && readerHasCard(*m_currentReader);
}

// Opens the card in the given reader, or in the selected one if none is given, to prove that it
// answers, and then takes up the reader as selected with a session for that card. Polls are kept
// out until it ends. Failures of any kind reach the caller as a GeneralException, and the
// selection and session are then unchanged.
QCoro::Task<> CardServiceDesktop::connect(std::optional<QString> readerName)
{
    m_isExecutingCommand = true;
    const std::shared_ptr<bool> alive = m_alive;
    try {
        const std::optional<QString> reader = readerName ? readerName : m_currentReader;
        if (!reader)
            throw GeneralException("No reader selected");
        const QString name = *reader;
        // The job captures the name by value and not this object, which may be destroyed while the
        // job is still at work.
        auto work = pcsc::run([name] {
            const pcsc::Context context;
            if (!context.listReaders().contains(name))
                throw GeneralException("Reader not found: " + name.toStdString());
            try {
                const pcsc::Card card(context, name);
                return context.cardEvents(name);
            } catch (const std::exception &e) {
                throw GeneralException("Failed to connect to card in reader: " + name.toStdString() + " - " + e.what());
            }
        });
        const std::uint32_t events = co_await std::move(work);
        if (!*alive)
            co_return;
        m_currentReader = name;
        stateFor(name).hasCard = true;
        m_cardEvents.insert(name, events);
        // If a poll or start has already begun a session for the same card, this keeps it and its
        // id.
        beginSession(name, events);
        m_isExecutingCommand = false;
    } catch (...) {
        if (*alive)
            m_isExecutingCommand = false;
        throw GeneralException("Failed to connect to reader: " + textOf(std::current_exception()));
    }
}

QCoro::Task<> CardServiceDesktop::disconnect()
{
    co_await disconnectCard();
}

// Opens the selected card with connectForReset and lets it go within the same job. The selection,
// the card flag and the session are not touched here. Failures are logged and not thrown, so stop
// can leave this running on its own.
QCoro::Task<> CardServiceDesktop::disconnectCard()
{
    if (!m_currentReader)
        co_return;
    const QString name = *m_currentReader;
    try {
        auto work = pcsc::runVoid([name] {
            const pcsc::Context context;
            const pcsc::Card card = pcsc::Card::connectForReset(context, name);
        });
        co_await std::move(work);
    } catch (...) {
        logServiceFailure("disconnectCard", std::current_exception());
    }
}

// The first reader in the order of the names whose card can be opened wins. Its event count is put
// on record here, and start reads it from m_cardEvents when it begins the session.
QCoro::Task<std::optional<QString>> CardServiceDesktop::findReaderWithCard(QStringList names)
{
    auto work = pcsc::run([names]() -> std::optional<std::pair<QString, std::uint32_t>> {
        const pcsc::Context context; // a failure to open it fails the search
        for (const QString &name : names) {
            try {
                // Throws when the card cannot be opened; the loop then tries the next reader.
                const pcsc::Card card(context, name);
                return std::pair(name, context.cardEvents(name));
            } catch (const std::exception &) {
            }
        }
        return std::nullopt;
    });
    const std::optional<std::pair<QString, std::uint32_t>> found = co_await std::move(work);
    if (!found)
        co_return std::nullopt;
    m_cardEvents.insert(found->first, found->second);
    co_return found->first;
}

QCoro::Task<> CardServiceDesktop::pollReaders()
{
    // A skipped poll is not made up for: onPollTimer plans the next one all the same.
    if (m_isPolling || m_isExecutingCommand)
        co_return;
    m_isPolling = true;
    const std::shared_ptr<bool> alive = m_alive;
    // Cleared only by a timeout or a missing pcscd. Any other error still counts as an answer from
    // PC/SC and ends the told-once state below.
    bool answered = true;
    try {
        co_await pollReadersLocked();
    } catch (const pcsc::TimeoutError &e) {
        // Every poll meets it while pcscd hangs: told once.
        answered = false;
        if (*alive && !m_pcscUnanswered)
            Logger::warning(std::string("[CardServiceDesktop.pollReaders] ") + e.what()
                            + "; card work waits for PC/SC, and fails once it is silent past the card session's bound");
        if (*alive)
            m_pcscUnanswered = true;
    } catch (const pcsc::Error &e) {
        if (!e.meansNoPcscd()) {
            logServiceFailure("pollReaders", std::current_exception());
        } else {
            // Every poll meets it until pcscd runs: told once.
            answered = false;
            if (*alive && !m_pcscdMissing)
                Logger::warning(std::string("[CardServiceDesktop.pollReaders] ") + e.what()
                                + "; card work fails at once until it runs");
            if (*alive)
                m_pcscdMissing = true;
        }
    } catch (...) {
        logServiceFailure("pollReaders", std::current_exception());
    }
    if (*alive && answered && (m_pcscUnanswered || m_pcscdMissing)) {
        m_pcscUnanswered = false;
        m_pcscdMissing = false;
        // Three timed-out polls followed by a good one leave two lines in the log: the first
        // timeout and this one.
        Logger::warning("[CardServiceDesktop.pollReaders] PC/SC answers again");
    }
    // Every exception is caught above, so this is reached after a failed poll too; otherwise
    // polling would stop for good.
    if (*alive)
        m_isPolling = false;
}

QCoro::Task<> CardServiceDesktop::pollReadersLocked()
{
    const std::shared_ptr<bool> alive = m_alive;
    QStringList names = m_cachedReaders;
    const std::int64_t now = Clock::monotonicMicroseconds();
    // Counted in whole seconds: a listing 5.9 s old gives 5 and is kept, one of 6.0 s is renewed.
    // Polls in between work on the cached names, and a listing made by getReaders counts as well.
    if (!m_lastReaderListing || (now - *m_lastReaderListing) / microsecondsPerSecond > 5) {
        try {
            const std::optional<QStringList> listed = co_await pcsc::listReadersWithin(pollListingTimeout);
            if (!*alive)
                co_return;
            // Without a list the cached names are kept. An empty list here would make
            // checkForReaderChanges report every known reader as unplugged and end the session.
            names = withoutStarred(listed ? *listed : m_cachedReaders);
            m_cachedReaders = names;
            m_lastReaderListing = Clock::monotonicMicroseconds();
        } catch (const pcsc::Error &e) {
            // No pcscd: the poll ends here and says so once.
            if (e.meansNoPcscd())
                throw;
            // With any other PC/SC error the poll goes on with the cached names copied at the top.
            logServiceFailure("pollReaders", std::current_exception());
            if (!*alive)
                co_return;
        } catch (...) {
            logServiceFailure("pollReaders", std::current_exception());
            if (!*alive)
                co_return;
        }
    }
    // Comes before the look at the cards, so that a new reader is looked at in this same poll and
    // an unplugged one is no longer asked.
    checkForReaderChanges(names);
    if (m_readerStates.empty())
        co_return;

    // One worker job looks at every reader with one context; the flags are applied here, in order.
    QStringList watched;
    // The job gets its own copy of the names, since m_readerStates may change on the event loop
    // while it runs.
    for (const CardReaderState &state : m_readerStates)
        watched.append(state.name);
    auto work = pcsc::run([watched] {
        // Kept outside the try below: a context that cannot be opened fails the whole poll,
        // instead of making each reader look empty and ending the session.
        const pcsc::Context context;
        std::vector<std::optional<std::uint32_t>> found; // the card's events count; none: no card
        for (const QString &name : watched) {
            try {
                const pcsc::Card card(context, name);
                found.emplace_back(context.cardEvents(name));
            } catch (const std::exception &) {
                // An empty entry is needed too, because the results are matched to the watched
                // names by position.
                found.emplace_back();
            }
        }
        return found;
    });
    const std::vector<std::optional<std::uint32_t>> present = co_await std::move(work);
    if (!*alive)
        co_return;
    // The flag says what the last look found and the count tells cards apart. With the flag set
    // and 4 on record, finding 4 changes nothing; finding 6 means another card, though both looks
    // found one.
    for (std::size_t i = 0; i < present.size(); ++i) {
        // getReaders or connect may have changed the states during the wait, and then position i
        // may belong to another reader. The rest is left to the next poll.
        if (m_readerStates.size() != static_cast<std::size_t>(watched.size()) || m_readerStates[i].name != watched[i]) {
            Logger::debug("[CardServiceDesktop.pollReaders] reader list changed during the poll");
            break;
        }
        CardReaderState &state = m_readerStates[i];
        const QString name = state.name;
        if (present[i] && !state.hasCard) {
            cardFound(state, *present[i]);
        } else if (present[i] && !m_cardEvents.contains(name)) {
            // A card already flagged but without a count on record only gets its count; it is not
            // reported as inserted again.
            m_cardEvents.insert(name, *present[i]);
        } else if (state.hasCard && (!present[i] || m_cardEvents.value(name) != *present[i])) {
            // Gone, or another card put in since the last look: the next poll takes the new one
            // as inserted.
            cardGone(state);
        }
    }
}

// The flag is set first, because anyCardPresent and selectedReaderHasCard both read it. The
// insertion is reported for any reader, but a session begins only for the selected one.
void CardServiceDesktop::cardFound(CardReaderState &state, std::uint32_t cardEvents)
{
    const QString name = state.name;
    state.hasCard = true;
    m_cardEvents.insert(name, cardEvents);
    m_hasCardPresent = anyCardPresent();
    m_cardInserted.add(name);
    // The selection moves only away from a reader without a card. With A selected and empty, a
    // card in B makes B selected; with a card in A, a card in B is reported and A stays selected.
    // A selection moved this way is not saved to storage.
    if (!selectedReaderHasCard())
        m_currentReader = name;
    if (m_currentReader == name)
        beginSession(name, cardEvents);
}

// Looks at the selected reader at once, without waiting for a poll, so that its card gets a
// session. A reader must be selected when this is called, since m_currentReader is read unchecked.
// If the card cannot be opened, nothing changes.
QCoro::Task<> CardServiceDesktop::recogniseSelectedCard()
{
    const QString reader = *m_currentReader;
    const std::shared_ptr<bool> alive = m_alive;
    auto work = pcsc::run([reader]() -> std::optional<std::uint32_t> {
        try {
            const pcsc::Context context;
            const pcsc::Card card(context, reader);
            return context.cardEvents(reader);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    });
    const std::optional<std::uint32_t> events = co_await std::move(work);
    // During the wait the user may have selected another reader, or a poll may have begun the
    // session already; the result is then dropped.
    if (!*alive || !events || m_currentReader != reader || (m_session && m_session->reader == reader))
        co_return;
    CardReaderState &state = stateFor(reader);
    // A card not seen before goes the same way as in a poll, event included. One already seen with
    // the same count has been reported before and lacks only its session.
    if (!state.hasCard)
        cardFound(state, *events);
    else if (m_cardEvents.value(reader) == *events)
        beginSession(reader, *events);
    else
        cardGone(state); // another card since it was seen: the next poll takes it as inserted
}

// The session ends before the removal is reported, so whoever acts on the event finds no live
// session for the card. The reader stays selected, and the old event count stays on record until
// cardFound overwrites it.
void CardServiceDesktop::cardGone(CardReaderState &state)
{
    endSession(state.name);
    state.hasCard = false;
    m_hasCardPresent = anyCardPresent();
    m_cardRemoved.add(state.name);
}

void CardServiceDesktop::beginSession(const QString &reader, std::uint32_t cardEvents)
{
    // The same card in the same reader keeps its session, so repeated looks do not invalidate work
    // already tied to the id.
    if (m_session && m_session->reader == reader && m_session->cardEvents == cardEvents)
        return;
    m_session = CardSession{nextSessionId(), reader, cardEvents};
    // beginOperation hands this shared value to every CardOperation, so it has to follow each
    // change of m_session.
    m_liveSession->store(m_session->id);
}

void CardServiceDesktop::endSession(const QString &reader)
{
    if (!m_session || m_session->reader != reader)
        return;
    // The argument may refer to the session's own string, as it does when selectReader calls, so
    // it must not be read after this line.
    m_session.reset();
    m_liveSession->store(0);
}

// Compares the names with those of the previous call. With A and B known and B and C listed, C is
// reported as connected and A as disconnected, while B is left alone.
void CardServiceDesktop::checkForReaderChanges(const QStringList &names)
{
    for (const QString &name : names) {
        if (m_knownReaders.contains(name))
            continue;
        m_readerConnected.add(name);
        stateFor(name);
        // Run in a later turn, so that it sees the selection after the loop below has cleared that
        // of an unplugged reader. With this object as the context, Qt drops the call if the object
        // is destroyed first.
        QTimer::singleShot(0, this, [this, name] {
            startDetached(restorePersistedReaderIfMatches(name), "CardServiceDesktop.restorePersistedReaderIfMatches");
        });
    }
    for (const QString &name : std::as_const(m_knownReaders)) {
        if (names.contains(name))
            continue;
        m_readerDisconnected.add(name);
        // The state goes along with the reader, so this is reported as a disconnected reader and
        // not also as a removed card.
        endSession(name);
        std::erase_if(m_readerStates, [&](const CardReaderState &s) { return s.name == name; });
        // Only the selection in memory is cleared. The stored name stays, so
        // restorePersistedReaderIfMatches can select the reader again once it is plugged back in.
        if (m_currentReader == name)
            m_currentReader.reset();
    }
    // Has to come last, since both loops compare against the previous list.
    m_knownReaders = names;
}

QCoro::Task<> CardServiceDesktop::restorePersistedReaderIfMatches(QString readerName)
{
    if (m_currentReader)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    try {
        const std::optional<QString> stored = co_await secureStorage()->getSelectedReader();
        // Looked at again because a card or the user may have selected a reader while the storage
        // was being read; that choice goes first.
        if (*alive && !m_currentReader && stored == readerName)
            m_currentReader = readerName;
    } catch (...) {
        logServiceFailure("restorePersistedReaderIfMatches", std::current_exception());
    }
}

void CardServiceDesktop::scheduleNextPoll()
{
    if (m_pollTimer)
        m_pollTimer->stop();
    else {
        // Created and connected once and then reused; connecting again on each call would start
        // several polls per timeout.
        m_pollTimer = std::make_unique<Timer>();
        m_pollTimer->setSingleShot(true);
        QObject::connect(m_pollTimer.get(), &Timer::timeout, this,
                         [this] { startDetached(onPollTimer(), "CardServiceDesktop.pollReaders"); });
    }
    // The timer is started after a poll has ended, so a slow poll delays the next one, and the
    // interval follows what that poll found.
    m_pollTimer->start(nextPollInterval());
}

QCoro::Task<> CardServiceDesktop::onPollTimer()
{
    const std::shared_ptr<bool> alive = m_alive;
    co_await pollReaders();
    // stop may have been called while the poll was waiting; without this check the timer would be
    // started again.
    if (*alive && m_isMonitoring)
        scheduleNextPoll();
}

// Looks for a card first, then runs one poll, starts the timer and finally connects to the
// selected card. A second call while monitoring does nothing.
QCoro::Task<> CardServiceDesktop::start()
{
    if (m_isMonitoring)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    const QStringList names = co_await getReaders();
    if (!*alive)
        co_return;
    if (!names.isEmpty()) {
        try {
            // Without a selection, the first reader with a card is taken. With one, only that
            // reader is looked at here; cards elsewhere are left to the poll, which may then move
            // the selection if the selected reader is empty.
            if (!m_currentReader) {
                const std::optional<QString> found = co_await findReaderWithCard(names);
                if (!*alive)
                    co_return;
                if (found) {
                    m_currentReader = *found;
                    // Flag and event count are both on record before the first poll, so that poll
                    // sees no change and does not report the same card a second time.
                    stateFor(*found).hasCard = true;
                    m_hasCardPresent = true;
                    beginSession(*found, m_cardEvents.value(*found));
                    m_cardInserted.add(*found);
                }
            } else {
                const QString selected = *m_currentReader;
                QStringList only;
                only.append(selected);
                const std::optional<QString> found = co_await findReaderWithCard(only);
                if (!*alive)
                    co_return;
                if (found) {
                    stateFor(selected).hasCard = true;
                    m_hasCardPresent = true;
                    beginSession(selected, m_cardEvents.value(selected));
                    m_cardInserted.add(selected);
                }
            }
        } catch (...) {
            logServiceFailure("start", std::current_exception());
            // Monitoring has not been switched on yet, so a later start goes through all the steps
            // again.
            co_return;
        }
    }
    if (!*alive)
        co_return;
    // Set before the first poll, so that a stop during that poll clears it and the check below
    // sees it.
    m_isMonitoring = true;
    co_await pollReaders();
    if (!*alive || !m_isMonitoring)
        co_return;
    scheduleNextPoll();
    if (m_currentReader) {
        try {
            // Polling already runs, so a failure here, such as a selected reader without a card,
            // is logged and does not undo the start.
            co_await connect(m_currentReader);
        } catch (...) {
            logServiceFailure("start", std::current_exception());
        }
    }
}

void CardServiceDesktop::stop()
{
    if (!m_isMonitoring)
        return;
    if (m_pollTimer)
        m_pollTimer->stop();
    // stop does not wait for the card to be let go; disconnectCard goes on by itself and logs its
    // own failures.
    startDetached(disconnectCard(), "CardServiceDesktop.disconnectCard");
    m_isMonitoring = false;
}

// Ends monitoring first, then drops the session, and closes the event streams last.
void CardServiceDesktop::dispose()
{
    stop();
    m_cachedReaders.clear();
    m_lastReaderListing.reset();
    m_isPolling = false;
    m_session.reset();
    // Written directly, because endSession works only for a named reader and there may be none.
    m_liveSession->store(0);
    m_cardInserted.close();
    m_cardRemoved.close();
    m_readerConnected.close();
    m_readerDisconnected.close();
}

// Keeps polls away from the card until endOperation clears the flag, so every call must be
// followed by one of endOperation, on failure too.
CardOperation CardServiceDesktop::beginOperation(const CardSession &session)
{
    m_isExecutingCommand = true;
    return CardOperation(session, m_liveSession);
}

// A report about a session that has since been replaced is ignored, so a late timeout cannot end
// the session of the next card.
void CardServiceDesktop::cardUnanswered(const CardSession &session)
{
    if (m_session != session)
        return;
    Logger::warning("[CardServiceDesktop] The card in " + session.reader.toStdString() + " has not answered for "
                    + std::to_string(pcsc::CardWorker::instance().sessionBound().count()) + " ms: its session ends");
    for (CardReaderState &state : m_readerStates) {
        if (state.name == session.reader && state.hasCard)
            cardGone(state);
    }
    endSession(session.reader);
}

// Closes what beginOperation opened and returns the exception the caller should throw, or null
// after a success. A changed card ends the session even if the exchange itself succeeded, and does
// not turn that success into a failure.
std::exception_ptr CardServiceDesktop::endOperation(const CardOperation &card, std::exception_ptr failure)
{
    m_isExecutingCommand = false;
    // Only while the operation's session is still the current one: by the time a removed card's
    // failing exchange ends, the card put in after it may have begun a session of its own.
    if (card.foundCardChanged() && m_session && m_session->id == card.sessionId()) {
        Logger::warning("[CardServiceDesktop] The card in " + card.reader().toStdString()
                        + " may have left or been swapped; its session ends"
                        + (failure ? " (" + textOf(failure) + ")" : std::string()));
        for (CardReaderState &state : m_readerStates) {
            if (state.name == card.reader() && state.hasCard)
                cardGone(state);
        }
        // Covers a reader that has no state or no card flag any more; after cardGone there is
        // nothing left for it to end.
        endSession(card.reader());
    }
    if (!failure)
        return nullptr;
    try {
        std::rethrow_exception(failure);
    } catch (const pcsc::TimeoutError &e) {
        // Only a PC/SC timeout is turned into a GeneralException, with its text behind the prefix;
        // any other failure is returned as the same exception.
        return std::make_exception_ptr(GeneralException(std::string("Failed to send command: ") + e.what()));
    } catch (...) {
    }
    return failure;
}

// For a card that answers but seems to be a different one. Reports about a session that is no
// longer current are ignored.
void CardServiceDesktop::cardMayHaveLeft(const CardSession &session)
{
    if (m_session != session)
        return;
    Logger::warning("[CardServiceDesktop] The card in " + session.reader.toStdString()
                    + " answered as another card would; it is read again before anything more is signed");
    for (CardReaderState &state : m_readerStates) {
        if (state.name == session.reader && state.hasCard) {
            // The card may well still be in the reader. Clearing its flag makes the next poll take
            // it as inserted, with a new session id, and that is how it comes to be read again.
            cardGone(state);
            return;
        }
    }
    endSession(session.reader);
}

QCoro::Task<ApduResponse> CardServiceDesktop::sendCommand(Bytes apdu)
{
    // The lambda owns the bytes, so they last as long as the exchange itself.
    auto exchange = [apdu = std::move(apdu)](CardOperation &card) { return card.send(apdu); };
    auto operation = runOperation(std::move(exchange));
    co_return co_await std::move(operation);
}

QCoro::Task<QString> CardServiceDesktop::getToken(QString pin, QString url)
{
    Logger::debug("[CardServiceDesktop.getToken] korvena asks the plug-in for a token for the card in "
                  + m_currentReader.value_or(QString()).toStdString());
    // Reader and session are read together, before the first co_await, so the request describes a
    // single moment even if the card changes while the plug-in is at work.
    host::CodecValue arguments = tokenArguments(url, pin, m_currentReader.value_or(QString()), m_session);
    const MethodResponse reply =
        co_await PluginChannel::invokeMethod(QString::fromLatin1(channelName), u"fetchToken"_s, std::move(arguments));
    // The reply is checked from the plainest failure to the last, each with its own message: an
    // error, an unknown method, no value, and a value that is not text. No member is used after
    // the wait.
    if (reply.isError())
        throw GeneralException("Failed to fetch token: " + reply.message.toStdString());
    if (reply.isNotImplemented())
        throw GeneralException("Failed to fetch token: fetchToken is not implemented by the plug-in");
    if (reply.value.isNull())
        throw GeneralException("Native plugin returned null");
    const std::string *body = reply.value.toString();
    if (!body)
        throw GeneralException("Failed to fetch token: the plug-in's reply is not text");
    co_return QString::fromStdString(*body);
}

} // namespace korvena
