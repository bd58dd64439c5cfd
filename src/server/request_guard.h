#pragma once

#include "server/api_request.h"
#include "server/api_response.h"

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvena {

// Whom the local API answers. It asks for no login, so what keeps a web page in the till's
// browser from using it is the browser's own word: a page reaching korvena under a name of its
// own (its name made to resolve to this machine) still sends that name as Host, a page of any
// other origin says so in Origin, and a page's plain loads (<img>, <script>), which carry no
// Origin, are marked cross-site or same-site in Sec-Fetch-Site. Requests are served when their
// Host is korvena's (an address of this machine or loopback, localhost, the machine's host name or
// its .local name, or a name the shop lists), and API requests when they carry no Origin or the
// origin they went to, and no Sec-Fetch-Site of another site.
class RequestGuard
{
public:
    explicit RequestGuard(QStringList listedHosts = {});

    // The answer to a request korvena does not serve, given before any handler sees it; none for
    // one it serves. Refusals reach the error log, at most one of each kind a minute.
    [[nodiscard]] std::optional<ApiResponse> refusal(const ApiRequest &request);

    // The host is one korvena answers to on a connection that reached `local`.
    [[nodiscard]] bool isOwnHost(const Authority &authority, const QHostAddress &local) const;
    // Origin is the one the request went to: "http://" and the very host and port of its
    // authority. Korvena's other hosts do not count: another program may serve them (korvena
    // listens on IPv4 only, and browsers try localhost on ::1 first).
    [[nodiscard]] static bool isOwnOrigin(QByteArrayView origin, const ApiRequest &request);

    // How far apart two error-log entries of one kind of refusal are at least.
    static constexpr std::chrono::minutes reportInterval{1};

private:
    struct Reports
    {
        std::int64_t lastAt = 0; // monotonic microseconds of the last entry; 0 before the first
        qint64 leftOut = 0;      // refusals since that entry
    };
    void report(Reports &reports, const char *what, const ApiRequest &request, QByteArrayView named);

    QStringList m_listedHosts;
    Reports m_hostReports;
    Reports m_originReports;
    Reports m_fetchSiteReports;
};

} // namespace korvena
