#pragma once

#include "utils/bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvena {

// One 48-byte SNTP message (RFC 4330). Time stamps are kept in the 64-bit NTP form (seconds since
// 1900 in the high word, binary fraction in the low word) so that a reply's originate stamp can be
// compared bit for bit with the request's transmit stamp.
struct SntpPacket
{
    static constexpr std::size_t size = 48;
    static constexpr int modeClient = 3;
    static constexpr int modeServer = 4;
    static constexpr int leapAlarm = 3;

    int leapIndicator = 0;
    int version = 4;
    int mode = modeClient;
    int stratum = 0;
    int poll = 0;
    int precision = 0;
    std::uint32_t rootDelay = 0;
    std::uint32_t rootDispersion = 0;
    std::uint32_t referenceId = 0;
    std::uint64_t referenceTime = 0;
    std::uint64_t originateTime = 0;
    std::uint64_t receiveTime = 0;
    std::uint64_t transmitTime = 0;

    // A client request carrying the given transmit time.
    [[nodiscard]] static SntpPacket request(std::int64_t transmitMicroseconds);
    [[nodiscard]] Bytes encode() const;
    // Fails (none) for anything shorter than 48 bytes; longer messages carry extension fields,
    // which are ignored.
    [[nodiscard]] static std::optional<SntpPacket> decode(const std::uint8_t *data, std::size_t length);
};

// Conversions between microseconds since the Unix epoch and NTP time stamps. Stamps whose high bit
// is clear are read as era 1 (from 2036 on), as RFC 4330 recommends.
[[nodiscard]] std::uint64_t ntpTimestampFromMicroseconds(std::int64_t unixMicroseconds);
[[nodiscard]] std::int64_t microsecondsFromNtpTimestamp(std::uint64_t timestamp);

// What one exchange measured: network time minus local time, and the round trip.
struct SntpMeasurement
{
    std::int64_t offsetMicroseconds = 0;
    std::int64_t roundTripMicroseconds = 0;
};

// Checks a server reply against the request it answers; returns the reason it is unusable, or none.
[[nodiscard]] std::optional<std::string> sntpReplyProblem(const SntpPacket &reply, std::uint64_t requestTransmitTime);

// The standard clock offset and round trip from the four stamps: t1 request sent, t2 request
// received by the server, t3 reply sent by the server, t4 reply received (all microseconds).
[[nodiscard]] SntpMeasurement sntpMeasurement(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4);

} // namespace korvena
