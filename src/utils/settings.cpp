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

} // namespace korvena
