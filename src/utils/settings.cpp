/*
 * Finds a setting's value in the environment, else in the settings files, else in the table of
 * defaults. SettingsReader parses the files once into a map and converts the text to a number,
 * flag or list when asked; a bad value adds a problem line and gives the default. The Settings
 * functions share one reader behind a mutex: read() locks it, builds the reader on first use, runs
 * the query and prints the problems not printed so far. setting() picks the table entry at compile
 * time.
 */
#include "utils/settings.h"

#include "utils/env.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>
#include <limits>
#include <mutex>
#include <string_view>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
// With 2147483647 here, maxTimerSeconds is 2147483; as 2147483000 milliseconds that still fits an
// int.
constexpr qint64 intMax = std::numeric_limits<int>::max();
// QTimer counts milliseconds in an int.
constexpr qint64 maxTimerSeconds = intMax / 1000;

// The default of settings that have none. The table is constexpr and holds function pointers, so
// each default QString is built at run time.
QString unset()
{
    return {};
}

using Type = Setting::Type;
// In the order Settings::load reads them, which is the order their problems are named in.
constexpr Setting settings[] = {
    {"KORVENA_PORT", Type::Number, &Env::builtPort, 0, 65535},
    {"KORVENA_API_ALLOWED_HOSTS", Type::Names, &unset},
    {"KORVENA_DIAGNOSTICS", Type::Flag, [] { return u"off"_s; }},
    {"KORVENA_PROBE_HOST", Type::Text, [] { return u"example.com"_s; }},
    {"KORVENA_DOCUMENTATION_URL", Type::Text, [] { return u"https://korvena.example/docs"_s; }},
    {"KORVENA_WEBSITE_URL", Type::Text, [] { return u"https://korvena.example"_s; }},
    {"KORVENA_CARD_TIME_LIMIT_MS", Type::Number, [] { return u"5000"_s; }, 1, intMax},
    {"KORVENA_ONLINE_NOTIFY_S", Type::Number, [] { return u"60"_s; }, 1, maxTimerSeconds},
    {"KORVENA_NTP_SERVERS", Type::Servers,
     [] { return u"0.pool.ntp.org,1.pool.ntp.org,2.pool.ntp.org,3.pool.ntp.org"_s; }},
    {"KORVENA_PAVISE_PATH", Type::Text, &unset},
    // pavise's, handed on to it through the plug-in host. What it can wait: it polls in
    // milliseconds, which an int holds.
    {"KORVENA_NET_TIMEOUT_S", Type::Number, [] { return u"30"_s; }, 1, maxTimerSeconds},
    {"KORVENA_CA_FILE", Type::Text, &unset},
    {"KORVENA_PAVISE_DEBUG", Type::Text, &unset},
};

// A misspelt variable or the wrong type does not compile.
consteval const Setting &setting(std::string_view variable, Type type)
{
    for (const Setting &known : settings) {
        if (variable == known.variable)
            return known.type == type ? known : throw "the setting is of another type";
    }
    throw "no such setting";
}

// Case does not matter, so "ON" reads as true. Another word gives std::nullopt and leaves the
// choice of a default to the caller.
std::optional<bool> readFlag(const QString &text)
{
    const QString lower = text.toLower();
    for (const QString &yes : {u"1"_s, u"true"_s, u"yes"_s, u"on"_s}) {
        if (lower == yes)
            return true;
    }
    for (const QString &no : {u"0"_s, u"false"_s, u"no"_s, u"off"_s}) {
        if (lower == no)
            return false;
    }
    return std::nullopt;
}

// Writes the default for the message in servers().
QString serversText(const QList<NtpServer> &servers)
{
    QStringList names;
    for (const NtpServer &server : servers)
        names.append(server.toString());
    return names.join(u","_s);
}

// A host name as a Host header writes it: letters, digits, "-", "_" and dots between labels.
std::optional<QString> hostName(QString text)
{
    static const QRegularExpression name(u"^[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?(\\.[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?)*$"_s);
    text = text.trimmed().toLower();
    // One final dot is dropped: "Host.Example." becomes "host.example", while "host.." keeps a dot
    // and fails the pattern.
    if (text.endsWith(u'.'))
        text.chop(1);
    // An empty entry, a port or an IPv6 address in brackets does not match either.
    if (!name.match(text).hasMatch())
        return std::nullopt;
    return text;
}

// The comparison is case-sensitive and keyOf gives lower case, so a file must write "port"; "Port"
// is unknown.
bool isKnownKey(const QString &key)
{
    for (const Setting &known : settings) {
        if (SettingsReader::keyOf(known.variable) == key)
            return true;
    }
    return false;
}
} // namespace

std::span<const Setting> allSettings()
{
    return settings;
}

SettingsReader::SettingsReader(const QStringList &files)
{
    // The order decides: readFile leaves alone a key that an earlier file has set.
    for (const QString &path : files)
        readFile(path);
}

QStringList SettingsReader::standardFiles()
{
    // Candidates only; readFile passes over those that do not exist.
    QStringList files;
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        files.append(folder + u"/korvena/korvena.conf"_s);
    return files;
}

QString SettingsReader::keyOf(const char *variable)
{
    // sizeof counts the closing null, so 9 - 1 = 8 characters are cut: "KORVENA_PORT" becomes
    // "port".
    return QString::fromLatin1(variable).mid(qsizetype(sizeof "KORVENA_" - 1)).toLower();
}

void SettingsReader::readFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    QFile file(path);
    // A path that exists but is a folder or cannot be opened is reported, unlike a missing one,
    // since someone may expect its settings to count.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        report(path + u" cannot be read; its settings are not used"_s);
        return;
    }
    QByteArray bytes = file.readAll();
    // The UTF-8 byte order mark is no part of the first line's text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Within one file the last line of a key wins.
    QHash<QString, QString> values;
    bool keysBegun = false;
    int number = 0;
    for (const QString &raw : QString::fromUtf8(bytes).split(u'\n')) {
        // Blank and comment lines count too, so that a reported number matches the line in an
        // editor.
        ++number;
        // This also removes the carriage return of a Windows line end.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        // This one section header is accepted, before the first key only. Later it falls through
        // to the report below, as other headers do.
        if (line == u"[General]"_s && !keysBegun)
            continue;
        // A value is all after the first '=', as written: '#', ';' and backslashes are its own.
        const qsizetype equals = line.indexOf(u'=');
        // A line that starts with '=' has no key and is reported. "a=b=c" has the key "a" and the
        // value "b=c".
        const QString key = equals > 0 ? line.left(equals).trimmed() : QString();
        if (key.isEmpty() || line.startsWith(u'[')) {
            // A long line is cut to 77 characters and three dots, 80 in all.
            const QString shown = line.size() > 80 ? line.left(77) + u"..."_s : line;
            report(u"%1:%2: \"%3\" is not a key = value line; it is not used"_s.arg(path).arg(number).arg(shown));
            continue;
        }
        // Set before the key is looked up, so an unknown key also ends the place where [General]
        // may stand.
        keysBegun = true;
        if (!isKnownKey(key)) {
            report(u"%1 in %2 is not a setting of korvena; it is not used"_s.arg(key, path));
            continue;
        }
        QString value = line.mid(equals + 1).trimmed();
        // One pair of quotes is removed, and spaces inside it stay. The size test keeps a lone
        // quote from counting as both ends.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        values.insert(key, value);
    }
    // The first file to set a key wins: the others are read after it and keep out of its way.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // An empty value counts as not set, so the next file or the default supplies the key. That
        // holds even when an earlier line of this file gave a value, because the last line has
        // replaced it.
        if (!it.value().isEmpty() && !m_fileValues.contains(it.key()))
            m_fileValues.insert(it.key(), Value{it.value(), it.key(), path});
    }
}

// The result carries the name and file it came from, so that reject can say where a bad value
// stands.
std::optional<SettingsReader::Value> SettingsReader::find(const char *variable) const
{
    // A variable that is empty or only spaces counts as unset and lets the files decide.
    const QString fromEnvironment = qEnvironmentVariable(variable).trimmed();
    if (!fromEnvironment.isEmpty())
        return Value{fromEnvironment, QString::fromLatin1(variable), {}};
    const auto it = m_fileValues.constFind(keyOf(variable));
    if (it == m_fileValues.constEnd())
        return std::nullopt;
    return *it;
}

void SettingsReader::report(const QString &line)
{
    // A bad value is met again at every read but listed once. Lines are only ever appended, which
    // the printed and taken positions in SharedSettings rely on.
    if (!m_problems.contains(line))
        m_problems.append(line);
}

// Builds, for example: KORVENA_PORT="70000" is not a whole number from 0 to 65535; the default
// 8080 is used. For a value from a file, the file's key stands in front and " in " with the path
// follows the value.
void SettingsReader::reject(const Value &value, const QString &why, const QString &used)
{
    QString line = value.name + u"=\""_s + value.text + u"\""_s;
    if (!value.file.isEmpty())
        line += u" in "_s + value.file;
    report(line + u" "_s + why + u"; the default "_s + used + u" is used"_s);
}

QString SettingsReader::text(const char *variable, const QString &fallback)
{
    const std::optional<Value> value = find(variable);
    return value ? value->text : fallback;
}

qint64 SettingsReader::number(const char *variable, qint64 fallback, qint64 least, qint64 most)
{
    const std::optional<Value> value = find(variable);
    if (!value)
        return fallback;
    bool ok = false;
    const qint64 number = value->text.toLongLong(&ok);
    // Both bounds are allowed. The whole text must be a number, so "5000ms" leaves ok false and
    // gives the fallback.
    if (ok && number >= least && number <= most)
        return number;
    reject(*value, u"is not a whole number from %1 to %2"_s.arg(least).arg(most), QString::number(fallback));
    return fallback;
}

bool SettingsReader::flag(const char *variable, bool fallback)
{
    const std::optional<Value> value = find(variable);
    if (!value)
        return fallback;
    if (const std::optional<bool> read = readFlag(value->text))
        return *read;
    reject(*value, u"is not one of 1, true, yes, on, 0, false, no, off"_s, fallback ? u"on"_s : u"off"_s);
    return fallback;
}

QList<NtpServer> SettingsReader::servers(const char *variable, const QList<NtpServer> &fallback)
{
    const std::optional<Value> value = find(variable);
    if (!value)
        return fallback;
    QStringList rejected;
    const QList<NtpServer> servers = parseNtpServers(value->text, &rejected);
    // One bad entry rejects the whole list, and so does a value with no server in it; a partly
    // usable list is not returned.
    if (rejected.isEmpty() && !servers.isEmpty())
        return servers;
    reject(*value, u"is not a comma-separated list of host, host:port or [ipv6]:port (port 1 to 65535)"_s,
           serversText(fallback));
    return fallback;
}

QStringList SettingsReader::names(const char *variable, const QStringList &fallback)
{
    const std::optional<Value> value = find(variable);
    if (!value)
        return fallback;
    QStringList names;
    // Only truly empty parts are skipped: "a,,b" gives two names, but the blank in "a, ,b" reaches
    // hostName and fails.
    for (const QString &entry : value->text.split(u',', Qt::SkipEmptyParts)) {
        const std::optional<QString> name = hostName(entry);
        if (!name) {
            reject(*value, u"is not a comma-separated list of host names"_s,
                   fallback.isEmpty() ? u"(none)"_s : fallback.join(u","_s));
            // The first bad name ends the reading, and the names gathered so far are dropped.
            return fallback;
        }
        names.append(*name);
    }
    return names;
}

QString SettingsReader::text(const Setting &setting)
{
    return text(setting.variable, setting.fallback());
}

qint64 SettingsReader::number(const Setting &setting)
{
    // Only a value that was set is tested against the bounds, so the default in the table must
    // itself lie within them.
    return number(setting.variable, setting.fallback().toLongLong(), setting.least, setting.most);
}

bool SettingsReader::flag(const Setting &setting)
{
    // The default is written as a word, "off" for instance; a word readFlag does not know would
    // count as false.
    return flag(setting.variable, readFlag(setting.fallback()).value_or(false));
}

QList<NtpServer> SettingsReader::servers(const Setting &setting)
{
    return servers(setting.variable, parseNtpServers(setting.fallback()));
}

QStringList SettingsReader::names(const Setting &setting)
{
    // These defaults do not pass through hostName, so the table must hold them in lower case,
    // without spaces or a final dot.
    return names(setting.variable, setting.fallback().split(u',', Qt::SkipEmptyParts));
}

// The values are thrown away: what counts is the line that a bad one leaves in m_problems.
void SettingsReader::check(const Setting &setting)
{
    switch (setting.type) {
    case Type::Text:
        (void)text(setting);
        return;
    case Type::Number:
        (void)number(setting);
        return;
    case Type::Flag:
        (void)flag(setting);
        return;
    case Type::Servers:
        (void)servers(setting);
        return;
    case Type::Names:
        (void)names(setting);
        return;
    }
}

PluginSettings SettingsReader::pluginSettings()
{
    // Uses this reader directly. It runs inside read(), where a call to a Settings function would
    // lock the same mutex again. The bound on the seconds makes the cast to int exact.
    return PluginSettings{int(number(setting("KORVENA_NET_TIMEOUT_S", Type::Number))),
                          text(setting("KORVENA_CA_FILE", Type::Text)),
                          text(setting("KORVENA_PAVISE_DEBUG", Type::Text))};
}

namespace {
// Settings are read from any thread (the diagnostic log's switch among them).
struct SharedSettings
{
    // Guards the other members, including the reader's own list of problems, which grows during
    // reads.
    std::mutex mutex;
    std::optional<SettingsReader> reader;
    // How many problem lines have gone to standard error, and below it how many takeProblems has
    // handed out. The two advance separately, so each line reaches both places.
    qsizetype printed = 0;
    qsizetype taken = 0;
};

SharedSettings &shared()
{
    // Made on first use; the language guarantees that threads arriving together make it once.
    static SharedSettings settings;
    return settings;
}

// The caller must hold the mutex, and may use the returned reference only as long as it does. The
// first call reads the settings files.
SettingsReader &readerLocked(SharedSettings &settings)
{
    if (!settings.reader)
        settings.reader.emplace(SettingsReader::standardFiles());
    return *settings.reader;
}

// Runs one query under the lock. The callable must not call back into Settings, since std::mutex
// cannot be locked twice by one thread, and it must return a value.
template<typename Read>
auto read(Read read)
{
    SharedSettings &settings = shared();
    const std::lock_guard lock(settings.mutex);
    SettingsReader &reader = readerLocked(settings);
    auto value = read(reader);
    // Straight to standard error, not through the diagnostic log, which is off by default and
    // asks here whether it is on.
    const QStringList &problems = reader.problems();
    // Starts where the last call stopped: with 3 lines and printed at 1, it writes the second and
    // third. The first call also prints what reading the files turned up.
    for (; settings.printed < problems.size(); ++settings.printed)
        std::fprintf(stderr, "korvena: %s\n", qPrintable(problems[settings.printed]));
    return value;
}
} // namespace

void Settings::load()
{
    for (const Setting &each : settings) {
        read([&each](SettingsReader &reader) {
            reader.check(each);
            // read() keeps the result in a variable, which cannot be void, so a dummy value is
            // returned.
            return 0;
        });
    }
}

QStringList Settings::takeProblems()
{
    SharedSettings &settings = shared();
    const std::lock_guard lock(settings.mutex);
    // With 3 lines and taken at 1, this gives the last two and moves taken to 3; a further call
    // gives an empty list until a new problem appears.
    const QStringList problems = readerLocked(settings).problems().mid(settings.taken);
    settings.taken += problems.size();
    return problems;
}

quint16 Settings::port()
{
    // The bounds 0 to 65535 in the table let a configured port fit quint16 unchanged.
    return static_cast<quint16>(
        read([](SettingsReader &reader) { return reader.number(setting("KORVENA_PORT", Type::Number)); }));
}

bool Settings::diagnostics()
{
    return read([](SettingsReader &reader) { return reader.flag(setting("KORVENA_DIAGNOSTICS", Type::Flag)); });
}

QString Settings::probeHost()
{
    return read([](SettingsReader &reader) { return reader.text(setting("KORVENA_PROBE_HOST", Type::Text)); });
}

QString Settings::documentationUrl()
{
    return read([](SettingsReader &reader) {
        return reader.text(setting("KORVENA_DOCUMENTATION_URL", Type::Text));
    });
}

QString Settings::websiteUrl()
{
    return read([](SettingsReader &reader) { return reader.text(setting("KORVENA_WEBSITE_URL", Type::Text)); });
}

// A configured limit is at least 1 ms and fits an int.
std::chrono::milliseconds Settings::cardTimeLimit()
{
    return std::chrono::milliseconds(
        read([](SettingsReader &reader) { return reader.number(setting("KORVENA_CARD_TIME_LIMIT_MS", Type::Number)); }));
}

std::chrono::seconds Settings::onlineNotifyInterval()
{
    return std::chrono::seconds(
        read([](SettingsReader &reader) { return reader.number(setting("KORVENA_ONLINE_NOTIFY_S", Type::Number)); }));
}

QList<NtpServer> Settings::ntpServers()
{
    return read([](SettingsReader &reader) { return reader.servers(setting("KORVENA_NTP_SERVERS", Type::Servers)); });
}

PluginSettings Settings::pluginSettings()
{
    // One call to read() covers all three values, so they are taken under a single lock.
    return read([](SettingsReader &reader) { return reader.pluginSettings(); });
}

QStringList Settings::apiAllowedHosts()
{
    return read([](SettingsReader &reader) { return reader.names(setting("KORVENA_API_ALLOWED_HOSTS", Type::Names)); });
}

QString Settings::pavisePath()
{
    // Empty text means that no value was found, since find() and readFile treat an empty one as
    // unset.
    return read([](SettingsReader &reader) { return reader.text(setting("KORVENA_PAVISE_PATH", Type::Text)); });
}

} // namespace korvena
