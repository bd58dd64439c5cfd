#pragma once

#include "utils/ntp_servers.h"
#include "utils/sntp_packet.h"

#include <QCoroTask>

#include <chrono>

namespace korvena {

// The standard SNTP client exchange over UDP: one request, one reply checked against it. It measures
// only; it never sets the clock. Local time stamps come from the injectable Clock.
class SntpClient
{
public:
    explicit SntpClient(std::chrono::milliseconds timeout = std::chrono::seconds(5)) : m_timeout(timeout) {}

    // Fails with SocketException (name not resolved, send failed), TimeoutException (no usable reply
    // within the time-out, the name look-up included) or FormatException (a reply that is not a
    // valid answer to our request).
    [[nodiscard]] QCoro::Task<SntpMeasurement> measure(NtpServer server) const;

    [[nodiscard]] std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace korvena
