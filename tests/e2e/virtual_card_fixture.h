// The real korvena program against the virtual card behind an isolated pcscd, driven over HTTP
// as a point of sale drives it. One program start for a whole test suite.
#pragma once

#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"
#include "program_requests.h"
#include "utils/json_writer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace korvena::test {
namespace {

using namespace Qt::StringLiterals;


class VirtualCardFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        harness = std::make_unique<korvena::testing::PcscHarness>();
        for (int attempt = 1; !harness->isRunning() && attempt <= 3; ++attempt) {
            try {
                harness->start();
            } catch (const std::exception &e) {
                harness->stop();
                failure = e.what();
            }
        }
        if (!harness->isRunning())
            return;
        failure.clear();
        time = std::make_unique<SntpResponder>();
        korvena = std::make_unique<KorvenaProgram>();
        korvena->setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(harness->socketPath().string()));
        korvena->setEnvironment(u"KORVENA_NTP_SERVERS"_s, time->server());
        cardFolder = korvena->seedCardHome();
        if (cardFolder.isEmpty())
            failure = "seeding failed: " + logTail();
        else if (!korvena->start() || !korvena->waitUntilAnswering())
            failure = "korvena did not start: " + logTail();
    }

    static void TearDownTestSuite()
    {
        korvena.reset();
        time.reset();
        harness.reset();
    }

    void SetUp() override
    {
        if (!failure.empty())
            FAIL() << failure;
    }

    // The end of the program's diagnostic log, for failure messages.
    static std::string logTail()
    {
        const QStringList lines = korvena->diagnostics().split(u'\n');
        return "\n--- korvena ---\n" + lines.mid(std::max<qsizetype>(0, lines.size() - 30)).join(u'\n').toStdString();
    }

    static HttpReply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                             const Headers &headers = {})
    {
        return httpRequest(korvena->port(), method, path, body, headers);
    }

    static HttpReply postInvoice(const QByteArray &body, const Headers &headers = {})
    {
        // Qt's client would send its own "Accept-Language" ("en-US,*"), which the header check
        // refuses for its "*": a point of sale names one language or none.
        Headers all{{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}};
        for (const auto &header : headers) {
            if (header.first.compare("Accept-Language", Qt::CaseInsensitive) == 0)
                all.removeAt(1);
            all.append(header);
        }
        return request("POST", u"/api/v3/invoices"_s, body, all);
    }

    // The card is read a moment after the start: status answers 200 once its environment is built.
    static Json waitForStatus()
    {
        HttpReply reply;
        processEventsUntil(
            [&] {
                reply = request("GET", u"/api/v3/status"_s);
                if (reply.status == 200)
                    return true;
                processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
                return false;
            },
            cardTimeout);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << logTail();
        return parsed(reply.body);
    }

    static inline std::unique_ptr<korvena::testing::PcscHarness> harness;
    static inline std::unique_ptr<SntpResponder> time;
    static inline std::unique_ptr<KorvenaProgram> korvena;
    static inline QString cardFolder;
    static inline std::string failure;
};

} // namespace
} // namespace korvena::test
