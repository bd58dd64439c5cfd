#include "utils/settings.h"

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
QString fromEnvironment(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? fallback : value;
}
} // namespace

QString Settings::probeHost()
{
    static const QString host = fromEnvironment("KORVENA_PROBE_HOST", u"example.com"_s);
    return host;
}

QString Settings::documentationUrl()
{
    static const QString url = fromEnvironment("KORVENA_DOCUMENTATION_URL", u"https://korvena.example/docs"_s);
    return url;
}

QString Settings::websiteUrl()
{
    static const QString url = fromEnvironment("KORVENA_WEBSITE_URL", u"https://korvena.example"_s);
    return url;
}

std::chrono::milliseconds Settings::cardTimeLimit()
{
    static const std::chrono::milliseconds limit = [] {
        bool ok = false;
        const long long value = qEnvironmentVariable("KORVENA_CARD_TIME_LIMIT_MS").trimmed().toLongLong(&ok);
        return std::chrono::milliseconds(ok && value > 0 ? value : 5000);
    }();
    return limit;
}

std::chrono::seconds Settings::onlineNotifyInterval()
{
    static const std::chrono::seconds interval = [] {
        bool valid = false;
        const int seconds = fromEnvironment("KORVENA_ONLINE_NOTIFY_S", u"60"_s).toInt(&valid);
        return std::chrono::seconds(valid && seconds > 0 ? seconds : 60);
    }();
    return interval;
}

} // namespace korvena
