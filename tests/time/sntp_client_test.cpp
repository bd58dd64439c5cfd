/*
 * Tests the SNTP code from the inside out: timestamps and packet layout, offset arithmetic,
 * screening of replies and parsing of server lists, then whole measurements. The first four tests
 * work on plain values. The client tests start a responder or chronyd on loopback, assert that it
 * runs, and drive the client's task with awaitTask, which hands back the measurement or rethrows
 * the failure. The clock source and the environment belong to the whole process, so changing them
 * reaches beyond one test's objects.
 */
#include "models/exceptions/app_exception.h"
#include "support/await_task.h"
#include "support/sntp_peers.h"
#include "utils/clock.h"
#include "utils/settings.h"
#include "utils/sntp_client.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace korvena;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

NtpServer loopback(quint16 port)
{
    return {u"127.0.0.1"_s, port};
}

// Restores the system clock whatever a test did to it.
struct ClockGuard
{
    ~ClockGuard() { Clock::setSource({}); }
};

} // namespace

TEST(SntpPacketTest, TimestampsRoundTripAcrossErasAndEncodingIsBigEndian)
{
    // The third value is where the 32-bit seconds field wraps: 2 085 978 496 + 2 208 988 800 =
    // 2^32, so it is encoded as second 0 and decoding has to place it in era 1.
    for (std::int64_t micros : {0LL, 1'700'000'000'123'456LL, 2'085'978'496'000'001LL /* 2036, era 1 */,
                                4'000'000'000'999'999LL}) {
        SCOPED_TRACE(micros);
        // A microsecond is about 4294.97 units of the 2^-32 s fraction, so truncating in both
        // directions would turn 1 into 0.
        EXPECT_EQ(microsecondsFromNtpTimestamp(ntpTimestampFromMicroseconds(micros)), micros);
    }
    // The Unix epoch is 2 208 988 800 s after the NTP epoch.
    EXPECT_EQ(ntpTimestampFromMicroseconds(0) >> 32, 2'208'988'800ULL);

    SntpPacket packet = SntpPacket::request(1'700'000'000'500'000LL);
    const Bytes bytes = packet.encode();
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(bytes[0], 0x23);    // no leap warning, version 4, client
    // The transmit time fills bytes 40 to 47, its fraction starting at 44. Half of 2^32 is
    // 0x80000000, whose 0x80 comes first only in big-endian order.
    EXPECT_EQ(bytes[44], 0x80);   // half a second in the fraction's top byte
    const auto decoded = SntpPacket::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->transmitTime, packet.transmitTime);
    EXPECT_EQ(decoded->mode, SntpPacket::modeClient);
    EXPECT_FALSE(SntpPacket::decode(bytes.data(), 47));
}

TEST(SntpPacketTest, OffsetAndRoundTripFromTheFourStamps)
{
    // Server 10 s ahead, 20 ms each way, 1 ms inside the server.
    const SntpMeasurement m = sntpMeasurement(1'000'000, 11'020'000, 11'021'000, 1'041'000);
    // The offset is the mean of the outward and the return difference: (10 020 000 + 9 980 000) /
    // 2. The round trip leaves out the server's own time: 41 000 - 1 000 = 40 000.
    EXPECT_EQ(m.offsetMicroseconds, 10'000'000);
    EXPECT_EQ(m.roundTripMicroseconds, 40'000);
    // Stamps decades apart do not overflow.
    const std::int64_t year2100 = 4'102'444'800'000'000LL;
    EXPECT_EQ(sntpMeasurement(0, year2100, year2100, 0).offsetMicroseconds, year2100);
}

TEST(SntpPacketTest, RepliesThatAreNoUsableAnswerAreNamed)
{
    const std::uint64_t sent = ntpTimestampFromMicroseconds(1'700'000'000'000'000LL);
    SntpPacket good;
    good.mode = SntpPacket::modeServer;
    good.stratum = 2;
    good.originateTime = sent;
    good.receiveTime = sent + 1;
    good.transmitTime = sent + 2;
    // The untouched packet has to pass first, or the cases below could be refused for something
    // other than the one field each spoils.
    EXPECT_FALSE(sntpReplyProblem(good, sent));

    struct Case { const char *name; void (*spoil)(SntpPacket &); };
    for (const Case &c : std::vector<Case>{
             {"client mode", [](SntpPacket &p) { p.mode = SntpPacket::modeClient; }},
             {"version 0", [](SntpPacket &p) { p.version = 0; }},
             {"kiss-o'-death", [](SntpPacket &p) { p.stratum = 0; }},
             {"stratum 16", [](SntpPacket &p) { p.stratum = 16; }},
             {"leap alarm", [](SntpPacket &p) { p.leapIndicator = 3; }},
             {"other request", [](SntpPacket &p) { p.originateTime += 1; }},
             {"no transmit time", [](SntpPacket &p) { p.transmitTime = 0; }},
         }) {
        SCOPED_TRACE(c.name);
        SntpPacket bad = good;
        c.spoil(bad);
        EXPECT_TRUE(sntpReplyProblem(bad, sent));
    }
}

TEST(NtpServersTest, ListSettingReadsHostsAndPorts)
{
    const QList<NtpServer> servers =
        parseNtpServers(u" 127.0.0.1:1123, localhost ,,[::1]:124, ::1, bad:port, [::1, x:0, y:70000"_s);
    // Blanks are trimmed and the empty item is skipped. A bare ::1 is all host and gets port 123;
    // only brackets let an IPv6 address carry a port. The last four items are dropped without
    // losing the rest: a port that is no number, an unclosed bracket, and ports 0 and 70000,
    // outside 1 to 65535.
    const QList<NtpServer> expected{{u"127.0.0.1"_s, 1123}, {u"localhost"_s, 123}, {u"::1"_s, 124}, {u"::1"_s, 123}};
    EXPECT_EQ(servers, expected);
    EXPECT_EQ(expected[0].toString(), u"127.0.0.1:1123"_s);
    EXPECT_EQ(expected[1].toString(), u"localhost"_s);
    EXPECT_EQ(expected[2].toString(), u"[::1]:124"_s);

    const QByteArray saved = qgetenv("KORVENA_NTP_SERVERS");
    qputenv("KORVENA_NTP_SERVERS", "127.0.0.1:5000");
    EXPECT_EQ(Settings::ntpServers(), (QList<NtpServer>{{u"127.0.0.1"_s, 5000}}));
    qunsetenv("KORVENA_NTP_SERVERS");
    const QList<NtpServer> defaults = Settings::ntpServers();
    qputenv("KORVENA_NTP_SERVERS", saved);
    // Asserted only after the variable is written back, because a failing ASSERT returns from the
    // test at once.
    ASSERT_FALSE(defaults.isEmpty());
    for (const NtpServer &server : defaults)
        EXPECT_EQ(server.port, 123);
}

TEST(SntpClientTest, MeasuresTheResponderOffset)
{
    test::SntpResponder responder(u"answer"_s, 2000.5);
    ASSERT_TRUE(responder.isRunning());
    const SntpMeasurement m = test::awaitTask(SntpClient(2s).measure(loopback(responder.port())));
    EXPECT_NEAR(double(m.offsetMicroseconds), 2'000'500'000.0, 100'000.0);
    EXPECT_GE(m.roundTripMicroseconds, -1000);
    EXPECT_LT(m.roundTripMicroseconds, 1'000'000);

    // By name too: localhost is resolved locally, never by a public resolver.
    const SntpMeasurement byName = test::awaitTask(SntpClient(2s).measure({u"localhost"_s, responder.port()}));
    EXPECT_NEAR(double(byName.offsetMicroseconds), 2'000'500'000.0, 100'000.0);
}

TEST(SntpClientTest, OffsetIsMeasuredAgainstTheInjectableClock)
{
    // Set up before the source is replaced, so that an exception from awaitTask cannot leave the
    // shifted clock to later tests.
    ClockGuard guard;
    test::SntpResponder responder;
    ASSERT_TRUE(responder.isRunning());
    // A local clock 1 h behind the network shows as +3600 s.
    Clock::setSource([] {
        using namespace std::chrono;
        // Reads system_clock directly, since this function is itself the source behind Clock. The
        // responder's stamps do not follow it, which is why the hour shows up as offset.
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() - 3'600'000'000LL;
    });
    const SntpMeasurement m = test::awaitTask(SntpClient(2s).measure(loopback(responder.port())));
    EXPECT_NEAR(double(m.offsetMicroseconds), 3'600'000'000.0, 100'000.0);
}

TEST(SntpClientTest, BadAnswersAndSilenceFail)
{
    struct Case { const char *mode; bool isTimeout; };
    for (const Case &c : std::vector<Case>{{"garbage", false}, {"kiss", false}, {"stale", false}, {"silent", true}}) {
        SCOPED_TRACE(c.mode);
        test::SntpResponder responder(QString::fromLatin1(c.mode));
        ASSERT_TRUE(responder.isRunning());
        const auto started = std::chrono::steady_clock::now();
        try {
            test::awaitTask(SntpClient(400ms).measure(loopback(responder.port())));
            ADD_FAILURE() << "no failure";
        } catch (const TimeoutException &) {
            // The exception type tells the cases apart: only silence may run into the 400 ms
            // limit, while a bad answer has to be reported as a format error.
            EXPECT_TRUE(c.isTimeout);
        } catch (const FormatException &error) {
            EXPECT_FALSE(c.isTimeout) << error.toString();
            EXPECT_NE(error.toString().find("Invalid SNTP reply from 127.0.0.1:"), std::string::npos);
        }
        // Never longer than the client's own time-out (plus scheduling slack).
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        // One request even after silence or a bad answer: the client does not send again by
        // itself.
        EXPECT_EQ(responder.requestCount(), 1);
    }
}

TEST(SntpClientTest, AgreesWithARealNtpServer)
{
    test::ChronyServer chrony;
    ASSERT_TRUE(chrony.isRunning()) << chrony.failure().toStdString();
    const SntpMeasurement m = test::awaitTask(SntpClient(3s).measure(loopback(chrony.port())));
    // chronyd serves this machine's own clock.
    EXPECT_LT(std::abs(m.offsetMicroseconds), 100'000);
}
