// The card worker's queue, with jobs of the test's own that end when the test opens their gate:
// a card or a pcscd as slow as the test likes, without either.
#include "card_fixture.h"
#include "services/card/pcsc_connection.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

using namespace korvena;
using namespace korvena::test;

namespace {

// Held shut until opened; opened at the latest when the test ends, so no job of it outlives it.
class Gate
{
public:
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

struct OpenAtEnd
{
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->open(); }
};

using Outcome = test::detail::Outcome<int>;

// The job started now; its outcome filled in when it ends.
std::shared_ptr<Outcome> started(QCoro::Task<int> task)
{
    auto outcome = std::make_shared<Outcome>();
    test::detail::capture(std::move(task), outcome);
    return outcome;
}

// A job that answers 1 once the gate opens.
std::shared_ptr<Outcome> startedAtGate(const std::shared_ptr<Gate> &gate, pcsc::JobOptions options)
{
    return started(pcsc::run(
        [gate] {
            gate->pass();
            return 1;
        },
        std::move(options)));
}

std::string failureOf(const Outcome &outcome)
{
    if (!outcome.finished)
        return "still waiting";
    if (!outcome.error)
        return "answered " + std::to_string(*outcome.result);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const std::exception &e) {
        return e.what();
    }
}

class CardWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override { worker().setJobLimit(limit); }
    void TearDown() override { worker().setJobLimit(m_limitBefore); }

    static pcsc::CardWorker &worker() { return pcsc::CardWorker::instance(); }

    // Twelve limits: 3.6 s.
    static constexpr std::chrono::milliseconds limit{300};

private:
    std::chrono::milliseconds m_limitBefore = worker().jobLimit();
};

} // namespace

// A job past its limit keeps the card, but the work queued behind it waits for its turn and runs
// then, whether the caller of the slow one waits on (a signing) or was told at the limit.
TEST_F(CardWorkerTest, workQueuedBehindAJobPastItsLimitWaitsForItsTurn)
{
    for (const bool waitsOn : {true, false}) {
        SCOPED_TRACE(waitsOn ? "a caller that waits on" : "a caller told at the limit");
        const auto gate = std::make_shared<Gate>();
        const OpenAtEnd opening{gate};
        int overdue = 0;
        pcsc::JobOptions options;
        if (waitsOn)
            options.overdue = [&overdue] { ++overdue; };
        const auto slow = startedAtGate(gate, std::move(options));
        const auto behind = started(pcsc::run([] { return 2; }));

        if (waitsOn) {
            ASSERT_TRUE(processEventsUntil([&] { return overdue == 1; }, timeout));
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return slow->finished; }, timeout));
            EXPECT_EQ(failureOf(*slow), "no answer from PC/SC within 300 ms");
        }
        EXPECT_FALSE(behind->finished) << failureOf(*behind);
        gate->open();
        ASSERT_TRUE(processEventsUntil([&] { return slow->finished && behind->finished; }, timeout));
        EXPECT_EQ(failureOf(*behind), "answered 2");
        if (waitsOn) {
            EXPECT_EQ(failureOf(*slow), "answered 1");
        }
    }
}

// Only a job silent past the session bound makes card work fail: the one waiting on it and those
// queued behind it at the bound, and new work at once until the silent one returns.
TEST_F(CardWorkerTest, aJobSilentPastTheSessionBoundFailsTheWorkBehindItUntilItReturns)
{
    EXPECT_EQ(worker().sessionBound(), std::chrono::milliseconds(3600));
    const auto gate = std::make_shared<Gate>();
    const OpenAtEnd opening{gate};
    int overdue = 0;
    int givenUp = 0;
    pcsc::JobOptions options;
    options.overdue = [&overdue] { ++overdue; };
    options.givenUp = [&givenUp] { ++givenUp; };
    const auto silent = startedAtGate(gate, std::move(options));
    const auto behind = started(pcsc::run([] { return 2; }));

    ASSERT_TRUE(processEventsUntil([&] { return silent->finished && behind->finished && givenUp == 1; }, timeout));
    EXPECT_EQ(overdue, 1);
    EXPECT_EQ(failureOf(*silent), "no answer from PC/SC within 3600 ms");
    EXPECT_EQ(failureOf(*behind), "no answer from PC/SC within 3600 ms");
    // Refused without waiting: its job never runs while the silent one holds the worker.
    const auto refused = started(pcsc::run([] { return 3; }));
    ASSERT_TRUE(processEventsUntil([&] { return refused->finished; }, timeout));
    EXPECT_EQ(failureOf(*refused), "no answer from PC/SC within 3600 ms");

    gate->open();
    std::shared_ptr<Outcome> next;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            if (!next || (next->finished && next->error))
                next = started(pcsc::run([] { return 4; }));
            return next->finished && !next->error;
        },
        timeout));
    EXPECT_EQ(failureOf(*next), "answered 4");
}
