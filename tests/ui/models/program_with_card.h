// The real program on the test display with the virtual card behind the isolated pcscd that the
// tests of this program share: one card in the first reader, the time from a local SNTP peer.
#pragma once

#include "../../e2e/program_requests.h"
#include "program_window.h"
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace korvena::test {

// GET /api/v3/status until it answers 200 with the wanted "isPinRequired"; the last reply's body otherwise.
inline bool waitForPinRequired(quint16 port, bool required, std::string *last)
{
    using namespace Qt::StringLiterals;
    return waitFor([&] {
        const HttpReply reply = httpRequest(port, "GET", u"/api/v3/status"_s);
        *last = std::to_string(reply.status) + " " + reply.body.toStdString();
        if (reply.status != 200)
            return false;
        const nlohmann::json status = nlohmann::json::parse(reply.body.toStdString(), nullptr, false);
        return status.is_object() && status.value("isPinRequired", !required) == required;
    }, cardTimeout);
}

class ProgramWithCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        using namespace Qt::StringLiterals;
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the private X display of run_with_display.sh";
        auto &harness = korvena::testing::PcscHarness::shared();
        harness.startWithRetries();
        // One card, in the first reader, as in a shop.
        if (harness.card(1).isInserted())
            harness.card(1).remove();
        ASSERT_TRUE(harness.waitForCard(false, 1));
        if (!harness.card(0).isInserted())
            harness.card(0).insert();
        ASSERT_TRUE(harness.waitForCard(true, 0));
        harness.card(0).set("pinTriesLeft", "5");

        korvena.setEnvironment(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        korvena.setEnvironment(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        korvena.setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(harness.socketPath().string()));
        korvena.setEnvironment(u"KORVENA_NTP_SERVERS"_s, time.server());
        ASSERT_FALSE(korvena.seedCardHome().isEmpty());
    }

    void TearDown() override
    {
        korvena.stop();
        // The other tests of this program expect both cards.
        auto &harness = korvena::testing::PcscHarness::shared();
        if (harness.isRunning() && !harness.card(1).isInserted())
            harness.card(1).insert();
    }

    std::string logTail() { return korvena.logTail(); }

    // Starts the program and waits for its window, the card read and, when asked, the PIN entered.
    // With `fixedPort` the local API gets a port of its own as in a shop (8080 there), not one the
    // system chooses: a port found free that another process takes before the program binds it
    // is given up for another.
    void startWithCard(bool withPin, bool fixedPort = false)
    {
        using namespace Qt::StringLiterals;
        if (fixedPort) {
            bool bound = false;
            for (int attempt = 0; attempt < 5 && !bound; ++attempt) {
                const quint16 port = KorvenaProgram::freePort();
                korvena.setEnvironment(u"KORVENA_PORT"_s, QString::number(port));
                ASSERT_TRUE(korvena.start());
                bound = korvena.waitUntilAnswering() && korvena.port() == port;
                if (!bound)
                    korvena.stop();
            }
            ASSERT_TRUE(bound) << logTail();
        } else {
            ASSERT_TRUE(korvena.start());
            ASSERT_TRUE(korvena.waitUntilAnswering()) << logTail();
        }
        ASSERT_TRUE(waitFor([] { return mainWindow() && isViewable(mainWindow()->id); }));
        std::string last;
        ASSERT_TRUE(waitForPinRequired(korvena.port(), true, &last)) << last << logTail();
        if (!withPin)
            return;
        ASSERT_EQ(enterPin().body, R"("0100")");
        ASSERT_TRUE(waitForPinRequired(korvena.port(), false, &last)) << last;
    }

    HttpReply enterPin()
    {
        using namespace Qt::StringLiterals;
        return httpRequest(korvena.port(), "POST", u"/api/v3/pin"_s, R"({"pin":"1234"})");
    }

    SntpResponder time;
    KorvenaProgram korvena;
};

} // namespace korvena::test
