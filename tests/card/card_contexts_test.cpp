#include "card_fixture.h"

#include "models/apdu/apdu_commands.h"
#include "services/card/card_operation.h"
#include "services/card/pcsc_connection.h"

#include <QCoro/QCoroTask>

#include <winscard.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <algorithm>
#include <vector>

using namespace korvena;
using namespace korvena::test;

namespace {

using CardContextsTest = CardFixture;

// Every PC/SC call of this program passes through the entry points below (korvena's code is linked
// in, the plug-in finds them exported) on its way to pcsc-lite. pcsc-lite's client survives a
// context being opened or released beside a transmit of another thread, and beside nothing else:
// the calls of the thread that opens contexts ahead are checked against every other thread's.
namespace calls {
std::atomic<int> aheadInCall{0};
std::atomic<int> othersInCall{0}; // calls other than a transmit
std::atomic<int> aheadCalls{0};
// Never destroyed: korvena's card threads outlive main and may release a context while the
// program's statics are being destroyed.
std::mutex &mutex = *new std::mutex;
std::vector<std::string> &overlaps = *new std::vector<std::string>;
std::set<SCARDCONTEXT> &openContexts = *new std::set<SCARDCONTEXT>; // opened by korvena's threads, not the test's own
const pthread_t testThread = pthread_self();

bool onAheadThread()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strcmp(name, "card contexts") == 0;
}

// Held for one call: notes whether it overlapped a call it must not.
class InCall
{
public:
    InCall(const char *name, bool transmit) : m_ahead(onAheadThread()), m_counted(m_ahead || !transmit)
    {
        if (!m_counted)
            return;
        std::atomic<int> &mine = m_ahead ? aheadInCall : othersInCall;
        std::atomic<int> &theirs = m_ahead ? othersInCall : aheadInCall;
        ++mine;
        if (m_ahead)
            ++aheadCalls;
        if (theirs.load() > 0) {
            const std::lock_guard lock(mutex);
            overlaps.emplace_back(name);
        }
    }
    ~InCall()
    {
        if (m_counted)
            --(m_ahead ? aheadInCall : othersInCall);
    }
    InCall(const InCall &) = delete;
    InCall &operator=(const InCall &) = delete;

private:
    bool m_ahead;
    bool m_counted;
};

template<typename F>
F *real(const char *name)
{
    return reinterpret_cast<F *>(dlsym(RTLD_NEXT, name));
}

// Those open now that were not open before: the plug-in keeps a context of its own across calls,
// from whichever test loaded it.
std::size_t openCount(const std::set<SCARDCONTEXT> &before = {})
{
    const std::lock_guard lock(mutex);
    return std::count_if(openContexts.begin(), openContexts.end(),
                         [&before](SCARDCONTEXT context) { return !before.contains(context); });
}

std::set<SCARDCONTEXT> openNow()
{
    const std::lock_guard lock(mutex);
    return openContexts;
}

void reset()
{
    const std::lock_guard lock(mutex);
    overlaps.clear();
    aheadCalls = 0;
}
} // namespace calls

} // namespace

extern "C" {
LONG SCardEstablishContext(DWORD scope, LPCVOID a, LPCVOID b, LPSCARDCONTEXT context)
{
    const calls::InCall call("SCardEstablishContext", false);
    static auto *next = calls::real<decltype(SCardEstablishContext)>("SCardEstablishContext");
    const LONG status = next(scope, a, b, context);
    if (status == SCARD_S_SUCCESS && !pthread_equal(pthread_self(), calls::testThread)) {
        const std::lock_guard lock(calls::mutex);
        calls::openContexts.insert(*context);
    }
    return status;
}
LONG SCardReleaseContext(SCARDCONTEXT context)
{
    const calls::InCall call("SCardReleaseContext", false);
    static auto *next = calls::real<decltype(SCardReleaseContext)>("SCardReleaseContext");
    {
        const std::lock_guard lock(calls::mutex);
        calls::openContexts.erase(context);
    }
    return next(context);
}
LONG SCardListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length)
{
    const calls::InCall call("SCardListReaders", false);
    static auto *next = calls::real<decltype(SCardListReaders)>("SCardListReaders");
    return next(context, groups, readers, length);
}
LONG SCardFreeMemory(SCARDCONTEXT context, LPCVOID memory)
{
    const calls::InCall call("SCardFreeMemory", false);
    static auto *next = calls::real<decltype(SCardFreeMemory)>("SCardFreeMemory");
    return next(context, memory);
}
LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD wait, SCARD_READERSTATE *states, DWORD count)
{
    const calls::InCall call("SCardGetStatusChange", false);
    static auto *next = calls::real<decltype(SCardGetStatusChange)>("SCardGetStatusChange");
    return next(context, wait, states, count);
}
LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD protocols, LPSCARDHANDLE card,
                  LPDWORD active)
{
    const calls::InCall call("SCardConnect", false);
    static auto *next = calls::real<decltype(SCardConnect)>("SCardConnect");
    return next(context, reader, share, protocols, card, active);
}
LONG SCardStatus(SCARDHANDLE card, LPSTR name, LPDWORD nameLength, LPDWORD state, LPDWORD protocol, LPBYTE atr,
                 LPDWORD atrLength)
{
    const calls::InCall call("SCardStatus", false);
    static auto *next = calls::real<decltype(SCardStatus)>("SCardStatus");
    return next(card, name, nameLength, state, protocol, atr, atrLength);
}
LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition)
{
    const calls::InCall call("SCardDisconnect", false);
    static auto *next = calls::real<decltype(SCardDisconnect)>("SCardDisconnect");
    return next(card, disposition);
}
LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST *pci, LPCBYTE command, DWORD commandLength,
                   SCARD_IO_REQUEST *received, LPBYTE answer, LPDWORD answerLength)
{
    const calls::InCall call("SCardTransmit", true);
    static auto *next = calls::real<decltype(SCardTransmit)>("SCardTransmit");
    return next(card, pci, command, commandLength, received, answer, answerLength);
}
}

// Exchanges back to back at a card's pace and at full speed, with the reader's own looks and a
// reader listing between them: the contexts opened ahead are opened and released only beside a
// transmit, and once the work has stopped for a while none of korvena's is left open.
TEST_F(CardContextsTest, contextsOpenedAheadMeetOnlyTransmitsAndAreReleasedOnceUnused)
{
    awaitTask(cardReader().start(), timeout);
    calls::reset();
    const std::set<SCARDCONTEXT> before = calls::openNow();
    for (const double pace : {5.0, 0.0}) {
        harness().card(0).setPace(pace, 0);
        std::vector<QCoro::Task<ApduResponse>> exchanges;
        for (int i = 0; i < 60; ++i)
            exchanges.push_back(cardReader().sendCommand(ApduCommands::selectSEApplet()));
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(awaitTask(pcsc::listReadersWithin(std::chrono::seconds(5)), timeout).value_or(QStringList()).isEmpty());
        for (auto &exchange : exchanges)
            EXPECT_TRUE(awaitTask(std::move(exchange), timeout).isSuccess());
    }
    EXPECT_GT(calls::aheadCalls.load(), 10);
    {
        const std::lock_guard lock(calls::mutex);
        EXPECT_TRUE(calls::overlaps.empty()) << calls::overlaps.size() << " calls overlapped, first "
                                             << calls::overlaps.front();
    }
    // The reader service still looks at the reader now and then; its contexts close at once.
    EXPECT_TRUE(processEventsUntil([&] { return calls::openCount(before) == 0; }, std::chrono::seconds(10)))
        << calls::openCount(before) << " contexts left open";
}

// pcscd restarted while contexts were open ahead: the next exchange is made on a fresh one and
// reaches the card once.
TEST_F(CardContextsTest, contextsOpenedAheadOfARestartedPcscdAreGivenUp)
{
    const QString reader = readerName(0);
    const auto send = [reader](std::uint32_t events) {
        return pcsc::run([reader, events] {
            const CardOperation operation(CardSession{1, reader, events}, nullptr);
            return operation.send(ApduCommands::selectSEApplet());
        });
    };
    const auto cardEvents = [reader] { return pcsc::run([reader] { return pcsc::Context().cardEvents(reader); }); };
    pcsc::ContextAhead::instance().setKeptUnused(std::chrono::minutes(5));
    const std::shared_ptr<void> restore(nullptr, [](void *) {
        pcsc::ContextAhead::instance().setKeptUnused(std::chrono::seconds(1));
    });
    harness().card(0).setPace(5, 0);
    const std::uint32_t before = awaitTask(cardEvents(), timeout);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(awaitTask(send(before), timeout).isSuccess());

    harness().stop();
    harness().startWithRetries();
    harness().card(0).setPace(0, 0);
    harness().card(0).clearLog();
    EXPECT_TRUE(awaitTask(send(awaitTask(cardEvents(), timeout)), timeout).isSuccess());
    EXPECT_EQ(loggedIns(), std::vector<int>{0xA4});
}
