// A datagram from a time server, as the SNTP client reads it: decoded, checked against the
// request it answers, and turned into a clock offset.
#include "fuzz_support.h"

#include "utils/clock.h"
#include "utils/sntp_packet.h"

using namespace korvena;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<SntpPacket> reply = SntpPacket::decode(data, size);
    KORVENA_FUZZ_CHECK(reply.has_value() == (size >= SntpPacket::size));
    if (!reply)
        return 0;
    KORVENA_FUZZ_CHECK(reply->encode().size() == SntpPacket::size);
    // The request it answers was sent now; a reply that names it is the one the client reads on.
    const std::int64_t t1 = Clock::nowMicroseconds();
    const std::uint64_t sent = ntpTimestampFromMicroseconds(t1);
    for (const std::uint64_t request : {sent, reply->originateTime}) {
        if (sntpReplyProblem(*reply, request))
            continue;
        const SntpMeasurement measured = sntpMeasurement(t1, microsecondsFromNtpTimestamp(reply->receiveTime),
                                                         microsecondsFromNtpTimestamp(reply->transmitTime), t1 + 2000);
        (void)measured;
    }
    return 0;
}
