#include "server/request_guard.h"

#include "server/api_routes.h"
#include "services/system/log_to_error_log.h"
#include "utils/clock.h"
#include "utils/detached_task.h"
#include "utils/logger.h"

#include <QHostInfo>
#include <QNetworkInterface>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
// What of a refused name is kept in the error log: enough to list it, not a flood's worth.
constexpr qsizetype maxLoggedName = 100;

bool isMachineAddress(const QHostAddress &address, const QHostAddress &local)
{
    if (address.isLoopback() || address.isEqual(local, QHostAddress::TolerantConversion))
        return true;
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    return std::any_of(addresses.begin(), addresses.end(), [&](const QHostAddress &own) {
        return address.isEqual(own, QHostAddress::TolerantConversion);
    });
}

ApiResponse foreignPage()
{
    return ApiResponse::plainText(u"The API is not served to web pages of another origin"_s, 403);
}

// A browser's mark of a request that a page of another site, or of another origin of the same
// site (another port of the host), made. "same-origin", "none" (an address typed in) and no mark
// at all (any point of sale's own client) pass.
bool isOtherSite(QByteArrayView fetchSite)
{
    return fetchSite.compare("cross-site", Qt::CaseInsensitive) == 0 ||
           fetchSite.compare("same-site", Qt::CaseInsensitive) == 0;
}

// The machine's host name as it is set, its first label alone and that label in ".local".
bool isMachineName(const QString &name)
{
    const QString machine = QHostInfo::localHostName().toLower();
    if (machine.isEmpty())
        return false;
    const QString label = machine.section(u'.', 0, 0);
    return name == machine || name == label || name == label + u".local"_s;
}
} // namespace

RequestGuard::RequestGuard(QStringList listedHosts) : m_listedHosts(std::move(listedHosts))
{
}

bool RequestGuard::isOwnHost(const Authority &authority, const QHostAddress &local) const
{
    QString name = QString::fromLatin1(authority.host);
    // A listed address is one the tills reach korvena by (forwarded to it, say).
    if (authority.address)
        return isMachineAddress(*authority.address, local) || m_listedHosts.contains(name);
    if (name.endsWith(u'.'))
        name.chop(1);
    return name == u"localhost"_s || m_listedHosts.contains(name) || isMachineName(name);
}

bool RequestGuard::isOwnOrigin(QByteArrayView origin, const ApiRequest &request)
{
    // "null" (a sandboxed page, a file, a redirect) and every scheme but plain HTTP are no one's.
    static constexpr QByteArrayView scheme = "http://";
    if (!request.authority || origin.size() <= scheme.size() ||
        origin.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return false;
    const std::optional<Authority> authority = Authority::parse(origin.sliced(scheme.size()));
    return authority && authority->host == request.authority->host &&
           authority->port.value_or(80) == request.authority->port.value_or(80);
}

std::optional<ApiResponse> RequestGuard::refusal(const ApiRequest &request)
{
    if (request.authority && !isOwnHost(*request.authority, request.local)) {
        report(m_hostReports, "host name not korvena's", request, request.authority->host);
        return ApiResponse::plainText(u"This host name is not korvena's; a name of the shop's own is listed in "
                                      u"api_allowed_hosts"_s,
                                      421);
    }
    // The documentation is anyone's to read; the API only korvena's own pages may call.
    if (!request.path().startsWith(apiPrefix, Qt::CaseInsensitive))
        return std::nullopt;
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Origin", Qt::CaseInsensitive) == 0 && !isOwnOrigin(value, request)) {
            report(m_originReports, "called from a web page of another origin", request, value);
            return foreignPage();
        }
        if (name.compare("Sec-Fetch-Site", Qt::CaseInsensitive) == 0 && isOtherSite(value)) {
            report(m_fetchSiteReports, "called from a web page of another origin", request, "Sec-Fetch-Site: " + value);
            return foreignPage();
        }
    }
    return std::nullopt;
}

void RequestGuard::report(Reports &reports, const char *what, const ApiRequest &request, QByteArrayView named)
{
    const std::int64_t now = Clock::monotonicMicroseconds();
    const std::int64_t interval = std::chrono::duration_cast<std::chrono::microseconds>(reportInterval).count();
    if (reports.lastAt != 0 && now - reports.lastAt < interval) {
        ++reports.leftOut;
        return;
    }
    QString message = u"Request refused (%1): %2 %3 from %4"_s.arg(QString::fromLatin1(what),
                                                                   QString::fromLatin1(request.method),
                                                                   request.url.path(QUrl::FullyEncoded),
                                                                   request.peer.toString());
    if (reports.leftOut > 0)
        message += u"; %1 more refused alike since the last entry"_s.arg(reports.leftOut);
    reports = {now == 0 ? 1 : now, 0};
    // The diagnostic log takes no header value; the operator's record names what to list.
    Logger::log(Logger::Level::warning, message);
    message += u"; it named \"%1\""_s.arg(QString::fromLatin1(named.first(std::min(named.size(), maxLoggedName))));
    ErrorLogDetails details;
    details.level = ErrorLogLevel::warning;
    startDetached(logToErrorLog("API_REQUEST_REFUSED", message.toStdString(), std::move(details)),
                  "RequestGuard.report");
}

} // namespace korvena
