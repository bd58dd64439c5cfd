// The plug-in's card work on a card whose PKI applet answers slowly, with the real program online
// and tills posting invoices all along: the back-end test server at the card certificate's
// endpoint, an Ethernet link of a veth pair in the test process's own network namespace, and the
// online notification every second, which renews a short token from the card each time.
#include "support/backend_server.h"
#include "program_on_virtual_card.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

using korvena::testing::VirtualCardControl;

bool run(const QStringList &command)
{
    return QProcess::execute(command.first(), command.mid(1)) == 0;
}

struct Reply
{
    QByteArray requestId;
    int status = 0;
    QByteArray body;
};

bool morePending(const std::vector<std::uint8_t> &answer)
{
    return answer.size() >= 2 && answer[answer.size() - 2] == 0x61;
}

bool selectsPki(const std::vector<std::uint8_t> &command)
{
    static const std::vector<std::uint8_t> head{0xA0, 0x00, 0x00, 0x03, 0x97, 0x42, 0x54, 0x46, 0x59};
    return command.size() >= 5 + head.size() && command[1] == selectIns
           && std::equal(head.begin(), head.end(), command.begin() + 5);
}

// Korvena's own card work: the fiscal applet's commands (CLA 88) and its SELECT.
bool korvenasOwn(const std::vector<std::uint8_t> &command)
{
    return command.size() > 1 && (command[0] == 0x88 || (command[1] == selectIns && !selectsPki(command)));
}

// What the card's exchange log shows of whole operations: korvena's commands inside a plug-in turn
// (from its SELECT of the PKI applet to the whole answer of its certificate read or signature),
// and SIGN INVOICE answers that are not whole (cut by another command, or not ended by 9000).
struct LogReading
{
    int pluginTurns = 0;
    int signings = 0;
    std::vector<std::string> faults;
    std::string commands; // CLA INS of each, for a failure message
};

LogReading readLog(const std::vector<VirtualCardControl::LoggedApdu> &log)
{
    LogReading reading;
    bool inTurn = false;
    bool lastOfTurn = false;
    bool inSigning = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto &command = log[i].command;
        const auto &answer = log[i].answer;
        if (command.size() < 4)
            continue;
        const int ins = command[1];
        char named[16];
        std::snprintf(named, sizeof named, "%02x%02x/%02x ", command[0], ins, answer.size() >= 2 ? answer[answer.size() - 2] : 0);
        reading.commands += named;
        const std::string at = " (" + std::to_string(i) + " in the log)";
        if (inSigning && ins != getResponseIns)
            reading.faults.push_back("command " + std::to_string(ins) + " came inside a SIGN INVOICE's answer" + at);
        if (inTurn && korvenasOwn(command))
            reading.faults.push_back("korvena's command " + std::to_string(ins) + " came inside a plug-in turn" + at);
        if (ins == signInvoiceIns && command[0] == 0x88) {
            ++reading.signings;
            inSigning = true;
        }
        if (inSigning && !morePending(answer)) {
            inSigning = false;
            if (answer.size() < 2 || answer[answer.size() - 2] != 0x90 || answer.back() != 0x00)
                reading.faults.push_back("a SIGN INVOICE's answer ended without 9000" + at);
        }
        if (selectsPki(command)) {
            inTurn = true;
            ++reading.pluginTurns;
        }
        if (inTurn && command[0] == 0x00
            && ((ins == 0xCB && command[2] == 0xA0 && command[3] == 0x10) || ins == 0x2A))
            lastOfTurn = true;
        if (lastOfTurn && !morePending(answer)) {
            inTurn = false;
            lastOfTurn = false;
        }
    }
    return reading;
}

class PluginCardTurnTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        stopTills();
        if (rig)
            rig->dropProgram();
        backend.reset();
        rig.reset();
        run({u"ip"_s, u"link"_s, u"del"_s, link});
    }

    // Online with the card's PIN entered; a card time limit in milliseconds when given. The token
    // is always inside its renewal margin: every online notification fetches one from the card.
    void startOnline(const QString &cardTimeLimit = {})
    {
        ASSERT_TRUE(run({u"ip"_s, u"link"_s, u"add"_s, link, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, link + u"p"_s})
                    && run({u"ip"_s, u"addr"_s, u"add"_s, u"10.251.3.1/30"_s, u"dev"_s, link})
                    && run({u"ip"_s, u"addr"_s, u"add"_s, u"10.251.3.2/30"_s, u"dev"_s, link + u"p"_s})
                    && run({u"ip"_s, u"link"_s, u"set"_s, link + u"p"_s, u"up"_s})
                    && run({u"ip"_s, u"link"_s, u"set"_s, link, u"up"_s}))
            << "no veth pair in a namespace of the test's own";
        ProgramOnVirtualCard::Environment environment{
            {u"KORVENA_CA_FILE"_s, QString::fromStdString(ProgramOnVirtualCard::testPki().caCert.string())},
            {u"KORVENA_NET_TIMEOUT_S"_s, u"30"_s},
            {u"KORVENA_ONLINE_NOTIFY_S"_s, u"1"_s}};
        if (!cardTimeLimit.isEmpty())
            environment.append({u"KORVENA_CARD_TIME_LIMIT_MS"_s, cardTimeLimit});
        rig = std::make_unique<ProgramOnVirtualCard>(1, environment);
        const std::string cards = rig->startCards();
        ASSERT_TRUE(cards.empty()) << cards;
        backend = std::make_unique<BackendServer>(BackendServer::Options{.port = 8443});
        backend->setToken("token-short", isoIn(std::chrono::seconds(200)));
        const std::string started = rig->startNewProgram();
        ASSERT_TRUE(started.empty()) << started;
        ASSERT_TRUE(rig->waitForUid("KVTS0001")) << rig->logTail();
        ASSERT_TRUE(pollUntil([&] { return rig->enterPin().body == R"("0100")"; })) << rig->logTail();
        // The first token at the card's full pace.
        ASSERT_TRUE(backend->waitForRequests("token", 1)) << rig->logTail();
    }

    // Two tills each post a sale every 0.7 s until stopTills().
    void startTills()
    {
        for (int till = 0; till < 2; ++till) {
            tills.emplace_back([this, till] {
                for (int n = 0; !stopping; ++n) {
                    const QByteArray id = "till" + QByteArray::number(till) + "-" + QByteArray::number(n);
                    const HttpReply reply = postInvoiceTo(rig->port(), saleBody, {{"RequestId", id}}, 120000);
                    {
                        const std::lock_guard lock(guard);
                        replies.push_back({id, reply.status, reply.body});
                    }
                    for (int pause = 0; pause < 7 && !stopping; ++pause)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        }
    }

    void stopTills()
    {
        stopping = true;
        for (std::thread &till : tills)
            till.join();
        tills.clear();
    }

    [[nodiscard]] Json storedResult(const QByteArray &requestId) const
    {
        const HttpReply reply = rig->request("GET", u"/api/v3/invoices/"_s + QString::fromLatin1(requestId));
        return reply.status == 200 ? parsed(reply.body) : Json();
    }

    [[nodiscard]] int cardCounter() const { return rig->card().state().value("totalCounter", -1); }

    static inline const QString link = u"kvt0"_s;
    std::unique_ptr<ProgramOnVirtualCard> rig;
    std::unique_ptr<BackendServer> backend;
    std::vector<std::thread> tills;
    std::atomic<bool> stopping{false};
    std::mutex guard;
    std::vector<Reply> replies;
};

// Every command of the PKI applet takes 1.5 s, so that the plug-in's certificate read and its
// signature each keep the card well past korvena's card time limit (5 s): the token is fetched and
// the tills' packages delivered with it, every till is answered 200, and on the card nothing of
// korvena's comes inside a turn of the plug-in nor inside a SIGN INVOICE's answer.
TEST_F(PluginCardTurnTest, ATokenIsFetchedFromACardSlowerThanTheTimeLimitWhileTillsAreSigned)
{
    ASSERT_NO_FATAL_FAILURE(startOnline());
    rig->card().setPkiPace(1500);
    rig->card().clearLog();
    startTills();
    // A renewal that reads the certificate at the slow pace, then its token, then a package
    // delivered after it.
    const bool readSlowly = pollUntil([&] {
        for (const auto &apdu : rig->card().log()) {
            if (apdu.command.size() > 3 && apdu.command[1] == 0xCB && apdu.command[3] == 0x10)
                return true;
        }
        return false;
    }, std::chrono::seconds(60), std::chrono::milliseconds(500));
    ASSERT_TRUE(readSlowly) << rig->logTail();
    const std::size_t tokensBefore = backend->requestsTo("token").size();
    const bool fetched = backend->waitForRequests("token", tokensBefore + 1, std::chrono::seconds(120));
    const std::size_t deliveredBefore = backend->requestsTo("audit").size();
    const bool delivered = fetched && pollUntil([&] { return backend->requestsTo("audit").size() > deliveredBefore; },
                                                std::chrono::seconds(60), std::chrono::milliseconds(500));
    stopTills();
    rig->card().setPkiPace(0);
    EXPECT_TRUE(fetched) << rig->logTail();
    EXPECT_TRUE(delivered) << rig->logTail();

    ASSERT_FALSE(replies.empty());
    for (const Reply &reply : replies) {
        SCOPED_TRACE(reply.requestId.toStdString());
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    }
    const LogReading reading = readLog(rig->card().log());
    EXPECT_GE(reading.pluginTurns, 1) << reading.commands;
    EXPECT_GT(reading.signings, 0) << reading.commands;
    EXPECT_EQ(reading.faults, std::vector<std::string>{});
}

// A plug-in turn still under way at the card session's bound (twelve limits of 1 s; the PKI
// applet's commands take 3 s each): the fetch fails with its coded error, the card's session ends
// as for a silent card, and nothing is lost: every sale answered 200 is stored and counted by the
// card, every other one is answered with a coded error and not counted, and once the card is read
// again and its PIN entered it signs the next invoice with the next counter.
TEST_F(PluginCardTurnTest, APluginTurnPastTheSessionBoundEndsWithACodedErrorAndLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(startOnline(u"1000"_s));
    const int counterBefore = cardCounter();
    rig->card().setPkiPace(3000);
    rig->card().clearLog();
    startTills();
    const bool boundPassed = rig->korvena().waitForDiagnostic(
        u"The plug-in's card operation is still under way at the card session's bound"_s, std::chrono::seconds(90));
    const bool fetchFailed =
        boundPassed && rig->korvena().waitForDiagnostic(u"its turn was given up"_s, std::chrono::seconds(30));
    rig->card().setPkiPace(0);
    stopTills();
    EXPECT_TRUE(boundPassed) << rig->logTail();
    EXPECT_TRUE(fetchFailed) << rig->logTail();

    int signedCount = 0;
    for (const Reply &reply : replies) {
        SCOPED_TRACE(reply.requestId.toStdString());
        if (reply.status == 200) {
            ++signedCount;
        } else {
            // 400 while the session fails (2220); 422 once the card is gone until it is read again;
            // 401 (1500) when the plug-in's turn took the card between the sale's PIN and its
            // signature, which the card then refused.
            EXPECT_TRUE(reply.status == 400 || reply.status == 401 || reply.status == 422)
                << reply.status << " " << reply.body.toStdString();
            EXPECT_FALSE(parsed(reply.body).empty()) << reply.body.toStdString();
        }
    }
    EXPECT_EQ(cardCounter(), counterBefore + signedCount);
    for (const std::string &fault : readLog(rig->card().log()).faults) {
        if (fault.find("SIGN INVOICE") != std::string::npos)
            ADD_FAILURE() << fault;
    }

    // Read again, its PIN entered: the next sale has the next counter.
    ASSERT_TRUE(pollUntil([&] { return rig->enterPin().body == R"("0100")"; }, cardTimeout,
                          std::chrono::milliseconds(500)))
        << rig->logTail();
    // Stored invoices are read from the card's own folder, so only now, with the card read again.
    for (const Reply &reply : replies) {
        if (reply.status != 200)
            continue;
        SCOPED_TRACE(reply.requestId.toStdString());
        const Json stored = storedResult(reply.requestId);
        ASSERT_TRUE(stored.is_object()) << "a sale answered 200 is not stored";
        EXPECT_EQ(stored.value("invoiceNumber", ""), parsed(reply.body).value("invoiceNumber", "-"));
    }
    const HttpReply next = rig->postSale("after-bound");
    ASSERT_EQ(next.status, 200) << next.body.toStdString() << rig->logTail();
    const std::string number = parsed(next.body).value("invoiceNumber", "");
    EXPECT_EQ(std::stol(number.substr(number.rfind('-') + 1)), counterBefore + signedCount + 1);
}

} // namespace
} // namespace korvena::test
