/*
 * Turns SNTP messages into their bytes on the wire and back, converts time stamps, and judges and
 * evaluates replies. encode() and decode() follow the same field order through big-endian helpers
 * that check no bounds, so decode() tests the length first. A caller sends request(), decodes the
 * answer, passes it to sntpReplyProblem(), and then converts its stamps for sntpMeasurement().
 */
#include "utils/sntp_packet.h"

namespace korvena {

namespace {

// Seconds from 1900-01-01 to 1970-01-01.
constexpr std::int64_t ntpToUnixSeconds = 2'208'988'800LL;
constexpr std::int64_t eraSeconds = 1LL << 32;
constexpr std::int64_t microsPerSecond = 1'000'000;

void put32(Bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put64(Bytes &out, std::uint64_t value)
{
    put32(out, static_cast<std::uint32_t>(value >> 32));
    put32(out, static_cast<std::uint32_t>(value));
}

std::uint32_t get32(const std::uint8_t *p)
{
    // Widened before shifting, since a plain byte promotes to int and a first byte of 0x80 or more
    // would reach the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

std::uint64_t get64(const std::uint8_t *p)
{
    return (std::uint64_t(get32(p)) << 32) | get32(p + 4);
}

} // namespace

std::uint64_t ntpTimestampFromMicroseconds(std::int64_t unixMicroseconds)
{
    std::int64_t seconds = unixMicroseconds / microsPerSecond;
    std::int64_t micros = unixMicroseconds % microsPerSecond;
    // Division truncates toward zero, so times before 1970 need a borrow to keep the fraction
    // positive: -1 becomes second -1 plus 999999 microseconds.
    if (micros < 0) {
        micros += microsPerSecond;
        --seconds;
    }
    // Wraps into the current era on purpose: the high word is seconds modulo 2^32.
    const auto ntpSeconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds + ntpToUnixSeconds));
    // Scales microseconds to units of 1/2^32 second: 500000 gives 0x80000000. The shifted value
    // stays below 2^52, so it fits.
    const auto fraction = static_cast<std::uint32_t>((static_cast<std::uint64_t>(micros) << 32) / microsPerSecond);
    return (std::uint64_t(ntpSeconds) << 32) | fraction;
}

std::int64_t microsecondsFromNtpTimestamp(std::uint64_t timestamp)
{
    std::int64_t seconds = static_cast<std::int64_t>(timestamp >> 32);
    // High words from 0x80000000 up are era 0, from 1968 on; smaller ones get 2^32 added, so 0
    // reads as Unix second 2085978496, in 2036.
    if ((seconds & 0x80000000LL) == 0)
        seconds += eraSeconds;
    // One microsecond is stored as 4294 of these units, which truncation would read back as 0;
    // adding one half before the shift gives 1.
    const std::uint64_t fraction = timestamp & 0xffffffffULL;
    // Rounded to the nearest microsecond so that a stamp made from microseconds reads back the same.
    const auto micros = static_cast<std::int64_t>((fraction * microsPerSecond + (1ULL << 31)) >> 32);
    return (seconds - ntpToUnixSeconds) * microsPerSecond + micros;
}

SntpPacket SntpPacket::request(std::int64_t transmitMicroseconds)
{
    SntpPacket packet;
    packet.transmitTime = ntpTimestampFromMicroseconds(transmitMicroseconds);
    return packet;
}

Bytes SntpPacket::encode() const
{
    Bytes out;
    out.reserve(size);
    // Two bits of leap, three of version, three of mode: the defaults 0, 4 and 3 give 0x23.
    out.push_back(static_cast<std::uint8_t>(((leapIndicator & 3) << 6) | ((version & 7) << 3) | (mode & 7)));
    out.push_back(static_cast<std::uint8_t>(stratum));
    out.push_back(static_cast<std::uint8_t>(poll));
    out.push_back(static_cast<std::uint8_t>(precision));
    put32(out, rootDelay);
    put32(out, rootDispersion);
    put32(out, referenceId);
    put64(out, referenceTime);
    put64(out, originateTime);
    put64(out, receiveTime);
    put64(out, transmitTime);
    return out;
}

std::optional<SntpPacket> SntpPacket::decode(const std::uint8_t *data, std::size_t length)
{
    if (data == nullptr || length < size)
        return std::nullopt;
    SntpPacket packet;
    packet.leapIndicator = data[0] >> 6;
    packet.version = (data[0] >> 3) & 7;
    packet.mode = data[0] & 7;
    packet.stratum = data[1];
    packet.poll = static_cast<std::int8_t>(data[2]);
    packet.precision = static_cast<std::int8_t>(data[3]);
    packet.rootDelay = get32(data + 4);
    packet.rootDispersion = get32(data + 8);
    packet.referenceId = get32(data + 12);
    packet.referenceTime = get64(data + 16);
    packet.originateTime = get64(data + 24);
    packet.receiveTime = get64(data + 32);
    packet.transmitTime = get64(data + 40);
    return packet;
}

std::optional<std::string> sntpReplyProblem(const SntpPacket &reply, std::uint64_t requestTransmitTime)
{
    if (reply.mode != SntpPacket::modeServer)
        return "not a server reply (mode " + std::to_string(reply.mode) + ")";
    if (reply.version < 1 || reply.version > 4)
        return "unsupported version " + std::to_string(reply.version);
    if (reply.stratum == 0)
        return "kiss-o'-death from server";
    if (reply.stratum > 15)
        return "server stratum " + std::to_string(reply.stratum) + " is unsynchronized";
    if (reply.leapIndicator == SntpPacket::leapAlarm)
        return "server clock is not synchronized";
    if (reply.originateTime != requestTransmitTime)
        return "reply does not answer our request";
    // Checked because a zero stamp would otherwise convert to a date in 2036 and yield a
    // meaningless offset.
    if (reply.transmitTime == 0 || reply.receiveTime == 0)
        return "reply carries no time";
    return std::nullopt;
}

SntpMeasurement sntpMeasurement(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4)
{
    // Halved separately so that the sum of two large differences cannot overflow.
    const std::int64_t a = t2 - t1;
    const std::int64_t b = t3 - t4;
    // With stamps 0, 150, 160 and 30, a is 150 and b is 130: offset 140, round trip 30 - 10 = 20.
    // The remainders restore what halving drops: 3 and 5 give 1 + 2 + 1 = 4.
    return {a / 2 + b / 2 + (a % 2 + b % 2) / 2, (t4 - t1) - (t3 - t2)};
}

} // namespace korvena
