/*
 * Checks which source a setting is taken from, what the lines of a settings file mean and which
 * problems are reported. Most tests run a table of cases: ScopedEnvironment sets the variables,
 * SettingsFiles writes the files to a temporary folder, and a SettingsReader given their paths is
 * asked for values. The environment and the files have to be in place before the reader is used,
 * and the problems are compared after the values, so that those found during a read count too.
 * Expected messages hold {user} and {system} in place of the paths, which differ from run to run.
 */
#include "utils/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace korvena {
namespace {

// Sets or unsets environment variables for the life of the object; restores them afterwards.
class ScopedEnvironment
{
public:
    // Has to be asked for, because declaring the copy constructor, even as deleted, takes away the
    // implicit default one.
    ScopedEnvironment() = default;
    // A copy would hold the same saved values and put them back a second time, at the end of its
    // own life.
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;
    ~ScopedEnvironment()
    {
        // A variable that was not set before is unset again, not left behind as an empty one.
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }
    // A value of nullopt unsets the variable, which shields a test from what the calling shell has
    // set.
    void set(const char *name, const std::optional<QByteArray> &value)
    {
        // Only the first call for a name saves its value. A test can set the same variable again
        // and again, as the time-out cases below do, and the value from before the test is still
        // the one restored.
        if (!m_saved.contains(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    // By variable name, the value before the first set(); nullopt where the variable was not set.
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

// A user's and a system settings file in a temporary folder.
class SettingsFiles
{
public:
    // A null array writes no file, so its path leads to nothing; an empty array that is not null
    // would write an empty file.
    SettingsFiles(const QByteArray &user, const QByteArray &system)
    {
        write(userPath(), user);
        write(systemPath(), system);
    }
    // The path is the same whether or not the file was written, so a test can hand the reader the
    // path of a missing file.
    [[nodiscard]] QString userPath() const { return m_dir.filePath(u"user.conf"_s); }
    [[nodiscard]] QString systemPath() const { return m_dir.filePath(u"system.conf"_s); }
    // With the paths in place of {user} and {system}.
    [[nodiscard]] QString expand(QString text) const
    {
        // Works on the by-value parameter, as replace() changes the string in place; the case's
        // own text is left as it was.
        return text.replace(u"{user}"_s, userPath()).replace(u"{system}"_s, systemPath());
    }

private:
    // Apart from the constructor because ASSERT_TRUE returns from the function it stands in, which
    // a constructor does not allow. A failure leaves only this function.
    static void write(const QString &path, const QByteArray &text)
    {
        if (text.isNull())
            return;
        // The file is closed, and its text flushed, when this object goes out of scope, so it is
        // complete before a reader opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Deletes the folder with its files at the end of its life, so a SettingsFiles object must
    // outlive the reads from its paths.
    QTemporaryDir m_dir;
};

// One text for a whole list, so that servers compare like the other settings. The cases below
// expect port 123 to be left out: {pool.example, 123} becomes pool.example, while port 124 is
// written.
QString serversText(const QList<NtpServer> &servers)
{
    QStringList names;
    for (const NtpServer &server : servers)
        names.append(server.toString());
    return names.join(u',');
}

// Each Read fixes a setting's variable, default and bounds and turns the result into text, so that
// numbers, flags, texts and lists can share one table and one loop.
TEST(SettingsReaderTest, TakesTheEnvironmentOverTheUsersFileOverTheSystemFileAndNamesBadValues)
{
    using Read = std::function<QString(SettingsReader &)>;
    const Read cardTimeLimit = [](SettingsReader &reader) {
        return QString::number(reader.number("KORVENA_CARD_TIME_LIMIT_MS", 5000, 1, 2147483647));
    };
    const Read port = [](SettingsReader &reader) {
        return QString::number(reader.number("KORVENA_PORT", 8080, 0, 65535));
    };
    // The words on and off are this test's own way to write the two results; the spellings
    // accepted as input, such as yes or 0, are in the cases.
    const Read diagnostics = [](SettingsReader &reader) {
        return reader.flag("KORVENA_DIAGNOSTICS", false) ? u"on"_s : u"off"_s;
    };
    const Read probeHost = [](SettingsReader &reader) { return reader.text("KORVENA_PROBE_HOST", u"example.com"_s); };
    const Read servers = [](SettingsReader &reader) {
        return serversText(reader.servers("KORVENA_NTP_SERVERS", {{u"pool.example"_s, 123}}));
    };
    const Read hosts = [](SettingsReader &reader) {
        return reader.names("KORVENA_API_ALLOWED_HOSTS", {}).join(u","_s);
    };
    // One setting read once from up to three sources. The variable is named beside the Read so
    // that the loop can set or unset it, even in cases that are about the files alone.
    struct Case
    {
        const char *name;
        QByteArray user;    // null: no such file
        QByteArray system;
        const char *variable;
        // Unset when nullopt, which is not the same input as a blank text: " " sets the variable,
        // and the reader must still treat it as unset.
        std::optional<QByteArray> environment;
        Read read;
        QString expected;
        QString problem;    // empty: none
    };
    // Empty and bad values behave differently. An empty one lets the next source decide: an empty
    // line in the user's file gives the system file's 8000. A bad one ends the search with the
    // default: 7s in the environment gives 5000 although the user's file has a good 7000. Lists
    // are taken whole or not at all, so one port of 70000 discards a.example too, but empty
    // entries between commas are skipped. A message names the variable when the value came from
    // the environment, otherwise the key and its file.
    const std::vector<Case> cases = {
        {"default", {}, {}, "KORVENA_CARD_TIME_LIMIT_MS", std::nullopt, cardTimeLimit, u"5000"_s, {}},
        {"user's file", "card_time_limit_ms = 7000\n", {}, "KORVENA_CARD_TIME_LIMIT_MS", std::nullopt, cardTimeLimit,
         u"7000"_s, {}},
        {"system file", {}, "[General]\ncard_time_limit_ms=8000\n", "KORVENA_CARD_TIME_LIMIT_MS", std::nullopt,
         cardTimeLimit, u"8000"_s, {}},
        {"user over system", "card_time_limit_ms=7000\n", "card_time_limit_ms=8000\n", "KORVENA_CARD_TIME_LIMIT_MS",
         std::nullopt, cardTimeLimit, u"7000"_s, {}},
        {"empty in the user's file leaves the system's", "card_time_limit_ms=\n", "card_time_limit_ms=8000\n",
         "KORVENA_CARD_TIME_LIMIT_MS", std::nullopt, cardTimeLimit, u"8000"_s, {}},
        {"environment over both", "card_time_limit_ms=7000\n", "card_time_limit_ms=8000\n",
         "KORVENA_CARD_TIME_LIMIT_MS", "9000", cardTimeLimit, u"9000"_s, {}},
        {"empty environment is unset", "card_time_limit_ms=7000\n", {}, "KORVENA_CARD_TIME_LIMIT_MS", " ",
         cardTimeLimit, u"7000"_s, {}},
        {"no number in the environment", {}, {}, "KORVENA_CARD_TIME_LIMIT_MS", "abc", cardTimeLimit, u"5000"_s,
         uR"(KORVENA_CARD_TIME_LIMIT_MS="abc" is not a whole number from 1 to 2147483647; the default 5000 is used)"_s},
        {"bad environment over a good file: the default", "card_time_limit_ms=7000\n", {},
         "KORVENA_CARD_TIME_LIMIT_MS", "7s", cardTimeLimit, u"5000"_s,
         uR"(KORVENA_CARD_TIME_LIMIT_MS="7s" is not a whole number from 1 to 2147483647; the default 5000 is used)"_s},
        {"no number in the user's file", "card_time_limit_ms=abc\n", "card_time_limit_ms=8000\n",
         "KORVENA_CARD_TIME_LIMIT_MS", std::nullopt, cardTimeLimit, u"5000"_s,
         uR"(card_time_limit_ms="abc" in {user} is not a whole number from 1 to 2147483647; the default 5000 is used)"_s},
        {"zero", {}, "card_time_limit_ms=0\n", "KORVENA_CARD_TIME_LIMIT_MS", std::nullopt, cardTimeLimit, u"5000"_s,
         uR"(card_time_limit_ms="0" in {system} is not a whole number from 1 to 2147483647; the default 5000 is used)"_s},
        {"beyond the range", {}, {}, "KORVENA_CARD_TIME_LIMIT_MS", "99999999999", cardTimeLimit, u"5000"_s,
         uR"(KORVENA_CARD_TIME_LIMIT_MS="99999999999" is not a whole number from 1 to 2147483647; the default 5000 is used)"_s},
        {"port 0", "port=0\n", {}, "KORVENA_PORT", std::nullopt, port, u"0"_s, {}},
        {"port out of range", "port=70000\n", {}, "KORVENA_PORT", std::nullopt, port, u"8080"_s,
         uR"(port="70000" in {user} is not a whole number from 0 to 65535; the default 8080 is used)"_s},
        {"negative port", {}, {}, "KORVENA_PORT", "-1", port, u"8080"_s,
         uR"(KORVENA_PORT="-1" is not a whole number from 0 to 65535; the default 8080 is used)"_s},
        {"flag", "diagnostics = yes\n", {}, "KORVENA_DIAGNOSTICS", std::nullopt, diagnostics, u"on"_s, {}},
        {"flag off in the environment", "diagnostics=true\n", {}, "KORVENA_DIAGNOSTICS", "0", diagnostics, u"off"_s,
         {}},
        {"bad flag", "diagnostics=maybe\n", {}, "KORVENA_DIAGNOSTICS", std::nullopt, diagnostics, u"off"_s,
         uR"(diagnostics="maybe" in {user} is not one of 1, true, yes, on, 0, false, no, off; the default off is used)"_s},
        {"text", "probe_host = probe.example\n", {}, "KORVENA_PROBE_HOST", std::nullopt, probeHost,
         u"probe.example"_s, {}},
        {"servers, unquoted", "ntp_servers = 127.0.0.1:1123, [::1]:124, time.example\n", {}, "KORVENA_NTP_SERVERS",
         std::nullopt, servers, u"127.0.0.1:1123,[::1]:124,time.example"_s, {}},
        {"servers, quoted", {}, "ntp_servers = \"a.example, b.example:5000\"\n", "KORVENA_NTP_SERVERS", std::nullopt,
         servers, u"a.example,b.example:5000"_s, {}},
        {"a bad port among servers", "ntp_servers = a.example, b.example:70000\n", {}, "KORVENA_NTP_SERVERS",
         std::nullopt, servers, u"pool.example"_s,
         uR"(ntp_servers="a.example, b.example:70000" in {user} is not a comma-separated list of host, host:port or [ipv6]:port (port 1 to 65535); the default pool.example is used)"_s},
        {"servers without any", {}, {}, "KORVENA_NTP_SERVERS", ",,", servers, u"pool.example"_s,
         uR"(KORVENA_NTP_SERVERS=",," is not a comma-separated list of host, host:port or [ipv6]:port (port 1 to 65535); the default pool.example is used)"_s},
        {"host names", "api_allowed_hosts = Till.Shop.LAN., kasa_1,,x-2\n", {}, "KORVENA_API_ALLOWED_HOSTS",
         std::nullopt, hosts, u"till.shop.lan,kasa_1,x-2"_s, {}},
        {"a host name with a port", {}, {}, "KORVENA_API_ALLOWED_HOSTS", "till.lan:8080, kasa", hosts, u""_s,
         uR"(KORVENA_API_ALLOWED_HOSTS="till.lan:8080, kasa" is not a comma-separated list of host names; the default (none) is used)"_s},
        {"a host name with a space", "api_allowed_hosts = till lan\n", {}, "KORVENA_API_ALLOWED_HOSTS", std::nullopt,
         hosts, u""_s,
         uR"(api_allowed_hosts="till lan" in {user} is not a comma-separated list of host names; the default (none) is used)"_s},
        {"a broken line: the rest of that file is used", "card_time_limit_ms=7000\njust words\n",
         "card_time_limit_ms=8000\n", "KORVENA_CARD_TIME_LIMIT_MS", std::nullopt, cardTimeLimit, u"7000"_s,
         u"{user}:2: \"just words\" is not a key = value line; it is not used"_s},
        {"unknown key", "card_time_limit=7000\n", {}, "KORVENA_CARD_TIME_LIMIT_MS", std::nullopt, cardTimeLimit,
         u"5000"_s, u"card_time_limit in {user} is not a setting of korvena; it is not used"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so one case's variable is restored before the next begins.
        ScopedEnvironment environment;
        environment.set(c.variable, c.environment);
        const SettingsFiles files(c.user, c.system);
        // The order of the paths is their rank: the user's file is asked before the system's.
        SettingsReader reader({files.userPath(), files.systemPath()});
        EXPECT_EQ(c.read(reader).toStdString(), c.expected.toStdString());
        EXPECT_EQ(c.read(reader).toStdString(), c.expected.toStdString()); // a second read names nothing again
        // Comparing the joined list, rather than looking for one message, also fails on a problem
        // too many; an empty expectation means there must be none.
        EXPECT_EQ(reader.problems().join(u'\n').toStdString(), files.expand(c.problem).toStdString());
    }
}

// What each line of a settings file means: the plain key = value lines the README shows.
TEST(SettingsReaderTest, ReadsKeyValueLinesCommentsAndValuesAsWritten)
{
    // Unlike the cases above, one file here can give several values and several problems, since a
    // bad line must not disturb its neighbours.
    struct Case
    {
        const char *name;
        QByteArray file;
        std::vector<std::pair<const char *, QString>> values; // variable -> its text; empty: unset
        QStringList problems;                                 // {user} for the file
    };
    const std::vector<Case> cases = {
        {"comments of both kinds", "# ~/.config/korvena/korvena.conf\n; the till's own\n  # indented\n\n\t;\nport = 8099\n",
         {{"KORVENA_PORT", u"8099"_s}}, {}},
        {"[General] at the top", "# the shop's\n[General]\nport = 8099\n", {{"KORVENA_PORT", u"8099"_s}}, {}},
        {"# ; and = inside a value are kept",
         "documentation_url = https://shop.example/docs;v=2\nwebsite_url=https://shop.example/?a=b#about\n"
         "probe_host = probe.example # not a comment\n",
         {{"KORVENA_DOCUMENTATION_URL", u"https://shop.example/docs;v=2"_s},
          {"KORVENA_WEBSITE_URL", u"https://shop.example/?a=b#about"_s},
          {"KORVENA_PROBE_HOST", u"probe.example # not a comment"_s}},
         {}},
        {"backslashes are literal", R"(ca_file = C:\certs\new\ca.pem
pavise_debug = /tmp/a\tb\\c.log
)",
         {{"KORVENA_CA_FILE", uR"(C:\certs\new\ca.pem)"_s}, {"KORVENA_PAVISE_DEBUG", uR"(/tmp/a\tb\\c.log)"_s}}, {}},
        {"spaces around key and value, Windows line ends, a byte-order mark",
         "\xEF\xBB\xBF  port\t=  8099  \r\nprobe_host=probe.example\r\n",
         {{"KORVENA_PORT", u"8099"_s}, {"KORVENA_PROBE_HOST", u"probe.example"_s}}, {}},
        {"a value in double quotes", "ntp_servers = \"a.example, b.example\"\nprobe_host = \"\"\n",
         {{"KORVENA_NTP_SERVERS", u"a.example, b.example"_s}, {"KORVENA_PROBE_HOST", {}}}, {}},
        {"the last line of a key wins", "port = 8098\nport = 8099\n", {{"KORVENA_PORT", u"8099"_s}}, {}},
        {"a bad line between good ones", "port = 8099\njust words\n[Other]\n= 7000\ncard_time_limit_ms = 7000\n",
         {{"KORVENA_PORT", u"8099"_s}, {"KORVENA_CARD_TIME_LIMIT_MS", u"7000"_s}},
         {u"{user}:2: \"just words\" is not a key = value line; it is not used"_s,
          u"{user}:3: \"[Other]\" is not a key = value line; it is not used"_s,
          u"{user}:4: \"= 7000\" is not a key = value line; it is not used"_s}},
        {"[General] below a key", "port = 8099\n[General]\nprobe_host = probe.example\n",
         {{"KORVENA_PORT", u"8099"_s}, {"KORVENA_PROBE_HOST", u"probe.example"_s}},
         {u"{user}:2: \"[General]\" is not a key = value line; it is not used"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        // Unset first, as a value in the environment would win over the file under test.
        for (const auto &[variable, text] : c.values)
            environment.set(variable, std::nullopt);
        const SettingsFiles files(c.file, {});
        SettingsReader reader({files.userPath()});
        // The fallback is empty, so a key the reader failed to find shows up as an empty text
        // against the expected one.
        for (const auto &[variable, text] : c.values)
            EXPECT_EQ(reader.text(variable, {}).toStdString(), text.toStdString()) << variable;
        QStringList expected;
        for (const QString &problem : c.problems)
            expected.append(files.expand(problem));
        // The joined text compares the order as well: problems are expected in the order of their
        // lines.
        EXPECT_EQ(reader.problems().join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    }
}

// The test programs read no settings of the machine they run on: each has configuration folders
// of its own.
TEST(SettingsReaderTest, TheTestProgramsSettingsFilesAreItsOwn)
{
    // The slash keeps a folder whose name merely begins like the home folder's, such as
    // /home/till2 beside /home/till, from counting as inside it.
    const QString home = QDir::homePath() + u"/"_s;
    for (const QString &file : SettingsReader::standardFiles()) {
        EXPECT_FALSE(file.startsWith(home)) << file.toStdString();
        EXPECT_FALSE(file.startsWith(u"/etc/"_s)) << file.toStdString();
    }
}

// Only the paths are compared, so none of these folders has to exist. The list of system folders
// is split at its colons and keeps its order, after the user's own folder.
TEST(SettingsReaderTest, FilesAreTheKorvenaConfOfTheXdgConfigFoldersTheUsersFirst)
{
    ScopedEnvironment environment;
    environment.set("XDG_CONFIG_HOME", "/home/till/.config");
    environment.set("XDG_CONFIG_DIRS", "/etc/xdg/shop:/etc/xdg");
    // The parentheses around the list are needed: the macro would take the commas inside the
    // braces for separators between its arguments.
    EXPECT_EQ(SettingsReader::standardFiles(),
              (QStringList{u"/home/till/.config/korvena/korvena.conf"_s, u"/etc/xdg/shop/korvena/korvena.conf"_s,
                           u"/etc/xdg/korvena/korvena.conf"_s}));
}

// Each of the three settings comes from a different source in one call, which shows that the
// ranking is applied setting by setting: the time-out from the user's file, the CA file from the
// environment over that file, and the debug target from the system file.
TEST(SettingsReaderTest, ReadsThePluginsSettingsForTheHostToHandOn)
{
    ScopedEnvironment environment;
    // Cleared so that the files' values are the ones that count here.
    environment.set("KORVENA_NET_TIMEOUT_S", std::nullopt);
    environment.set("KORVENA_CA_FILE", "/from/the/environment.pem");
    environment.set("KORVENA_PAVISE_DEBUG", std::nullopt);
    const SettingsFiles files("net_timeout_s = 8\nca_file = /from/the/file.pem\n", "pavise_debug = stderr\n");
    SettingsReader reader({files.userPath(), files.systemPath()});
    const PluginSettings read = reader.pluginSettings();
    EXPECT_EQ(read.netTimeoutSeconds, 8);
    EXPECT_EQ(read.caFile, u"/from/the/environment.pem"_s);
    EXPECT_EQ(read.debugTarget, u"stderr"_s);
    EXPECT_TRUE(reader.problems().isEmpty());

    // The time-out reads as any number of korvena's, within what the plug-in can wait (its
    // milliseconds in an int); a bad one is named and the plug-in gets the default.
    struct Case
    {
        QByteArray file;
        std::optional<QByteArray> environment;
        int expected;
        QString problem;
    };
    // The upper bound is in seconds: 2147483 s are 2147483000 ms, which fits an int of at most
    // 2147483647, while 2147484 s would be 2147484000 ms and does not. Spaces around a number are
    // ignored, as " 45 " shows.
    const std::vector<Case> cases = {
        {{}, " 45 ", 45, {}},
        {{}, "2147483", 2147483, {}},
        {{}, "2147484", 30,
         uR"(KORVENA_NET_TIMEOUT_S="2147484" is not a whole number from 1 to 2147483; the default 30 is used)"_s},
        {{}, "-3", 30, uR"(KORVENA_NET_TIMEOUT_S="-3" is not a whole number from 1 to 2147483; the default 30 is used)"_s},
        {"net_timeout_s = 8s\n", std::nullopt, 30,
         uR"(net_timeout_s="8s" in {user} is not a whole number from 1 to 2147483; the default 30 is used)"_s},
    };
    for (const Case &c : cases) {
        // Names the case by its environment value, or by its file's text where the variable is
        // unset.
        SCOPED_TRACE(c.environment.value_or(c.file).toStdString());
        // Replaces the value of the case before; the object from the top of the test still
        // restores the original one at the end.
        environment.set("KORVENA_NET_TIMEOUT_S", c.environment);
        const SettingsFiles given(c.file, {});
        SettingsReader timeoutReader({given.userPath()});
        EXPECT_EQ(timeoutReader.pluginSettings().netTimeoutSeconds, c.expected);
        EXPECT_EQ(timeoutReader.problems().join(u'\n').toStdString(), given.expand(c.problem).toStdString());
    }
}

TEST(SettingsReaderTest, AFileThatCannotBeReadIsNamed)
{
    const SettingsFiles files({}, {});
    // A folder in the file's place cannot be opened as a file, even by root, whom a file without
    // read permission would not stop.
    ASSERT_TRUE(QDir().mkpath(files.userPath()));
    SettingsReader reader({files.userPath()});
    EXPECT_EQ(reader.number("KORVENA_CARD_TIME_LIMIT_MS", 5000, 1, 10000), 5000);
    // The default is used as for a missing file, but a missing file is passed over in silence and
    // this one must be reported.
    EXPECT_EQ(reader.problems(), QStringList{files.userPath() + u" cannot be read; its settings are not used"_s});
}

} // namespace
} // namespace korvena
