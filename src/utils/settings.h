#pragma once

#include "utils/ntp_servers.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <span>

namespace korvena {

// The plug-in's settings, handed on to it through the plug-in host.
struct PluginSettings
{
    int netTimeoutSeconds = 30; // KORVENA_NET_TIMEOUT_S: connect, handshake and each read wait
    QString caFile;             // KORVENA_CA_FILE: roots trusted besides the system's; empty: none
    QString debugTarget;        // KORVENA_PAVISE_DEBUG: "stderr", a file to append to; empty: off
};

// One of korvena's settings; allSettings() holds every one.
struct Setting
{
    enum class Type { Text, Number, Flag, Servers, Names };
    const char *variable;   // KORVENA_CARD_TIME_LIMIT_MS; its file key is SettingsReader::keyOf(variable)
    Type type;
    QString (*fallback)();  // the default, as a value of it is written: "5000", "off", "a.example,b.example:124"
    qint64 least = 0;       // a number's bounds
    qint64 most = 0;
};

// Every setting, in the order Settings::load reads them.
[[nodiscard]] std::span<const Setting> allSettings();

// Reads each setting from its environment variable (KORVENA_CARD_TIME_LIMIT_MS), else from the
// first settings file that sets its key (card_time_limit_ms), else gives its default. The files
// are read once; the environment at every call, so a test may change it. A value that does not
// parse gives the default and one line in problems().
class SettingsReader
{
public:
    // files: the settings files, the one that wins first; missing ones are left out.
    explicit SettingsReader(const QStringList &files);
    // korvena/korvena.conf in each XDG configuration folder, the user's first.
    [[nodiscard]] static QStringList standardFiles();
    // KORVENA_CARD_TIME_LIMIT_MS -> card_time_limit_ms.
    [[nodiscard]] static QString keyOf(const char *variable);

    [[nodiscard]] QString text(const char *variable, const QString &fallback);
    [[nodiscard]] qint64 number(const char *variable, qint64 fallback, qint64 least, qint64 most);
    [[nodiscard]] bool flag(const char *variable, bool fallback);
    [[nodiscard]] QList<NtpServer> servers(const char *variable, const QList<NtpServer> &fallback);
    // Host names, comma separated: each in lower case, without a final dot.
    [[nodiscard]] QStringList names(const char *variable, const QStringList &fallback);

    // The same, with the setting's own default and bounds.
    [[nodiscard]] QString text(const Setting &setting);
    [[nodiscard]] qint64 number(const Setting &setting);
    [[nodiscard]] bool flag(const Setting &setting);
    [[nodiscard]] QList<NtpServer> servers(const Setting &setting);
    [[nodiscard]] QStringList names(const Setting &setting);
    // Reads the setting as its type, for a bad value to be named.
    void check(const Setting &setting);

    [[nodiscard]] PluginSettings pluginSettings();

    // One line for each bad value and each file that could not be used, each named once, in the
    // order found.
    [[nodiscard]] const QStringList &problems() const { return m_problems; }

private:
    struct Value
    {
        QString text;
        QString name;   // the variable, or the file's key
        QString file;   // empty for the environment
    };
    void readFile(const QString &path);
    [[nodiscard]] std::optional<Value> find(const char *variable) const;
    void reject(const Value &value, const QString &why, const QString &used);
    void report(const QString &line);

    QHash<QString, Value> m_fileValues;
    QStringList m_problems;
};

// The program's settings, read through one SettingsReader over the standard files; every part of
// korvena asks here. A bad value is written to standard error the first time it is read.
class Settings
{
public:
    // At the start of main: reads every setting once, so that bad values are named at once.
    static void load();
    // The problem lines not taken before, for the error log.
    [[nodiscard]] static QStringList takeProblems();

    // KORVENA_PORT: the local API's port (the build's, 8080, unless set; 0 lets the system choose).
    [[nodiscard]] static quint16 port();
    // KORVENA_DIAGNOSTICS: the diagnostic log on standard error (off unless set).
    [[nodiscard]] static bool diagnostics();
    // KORVENA_PROBE_HOST: the host name resolved to decide whether the internet is reachable.
    [[nodiscard]] static QString probeHost();
    // KORVENA_DOCUMENTATION_URL and KORVENA_WEBSITE_URL: the About tab's "Documentation" and
    // "Website" links.
    [[nodiscard]] static QString documentationUrl();
    [[nodiscard]] static QString websiteUrl();
    // KORVENA_CARD_TIME_LIMIT_MS: how long one card operation may take on the card (5000 unless
    // set). A signing is waited for past it; a card silent for twelve limits ends its session.
    [[nodiscard]] static std::chrono::milliseconds cardTimeLimit();
    // KORVENA_ONLINE_NOTIFY_S: seconds between two online notifications to the back end (60
    // unless set), each of which may renew the access token from the card.
    [[nodiscard]] static std::chrono::seconds onlineNotifyInterval();
    // KORVENA_NTP_SERVERS: the time servers, "host", "host:port" or "[ipv6]:port", comma
    // separated (the public pool on port 123 unless set).
    [[nodiscard]] static QList<NtpServer> ntpServers();
    // What the plug-in host hands on to the plug-in when it loads it.
    [[nodiscard]] static PluginSettings pluginSettings();
    // KORVENA_API_ALLOWED_HOSTS: names the local API answers to besides the machine's own
    // (none unless set).
    [[nodiscard]] static QStringList apiAllowedHosts();
    // KORVENA_PAVISE_PATH: the plug-in file; empty unless set.
    [[nodiscard]] static QString pavisePath();
};

} // namespace korvena
