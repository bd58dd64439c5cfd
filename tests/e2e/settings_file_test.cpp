// The settings files as the program reads them: the user's and the system's (XDG_CONFIG_DIRS),
// pointed into the program's temporary home.
#include "support/korvena_program.h"
#include "program_requests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The settings file the README's Settings section shows, as printed there.
QByteArray readmeExample()
{
    QFile readme(qEnvironmentVariable("KORVENA_SOURCE_DIR") + u"/README.md"_s);
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = readme.readAll();
    const qsizetype section = text.indexOf("\n## Settings\n");
    const qsizetype start = text.indexOf("```ini\n", section);
    const qsizetype end = text.indexOf("\n```\n", start);
    if (section < 0 || start < 0 || end < 0)
        return {};
    return text.mid(start + 7, end + 1 - (start + 7));
}

TEST(SettingsFileTest, TheProgramTakesTheFilesValuesAndNamesABadOneOnStandardErrorAndInTheErrorLog)
{
    KorvenaProgram korvena;
    korvena.unsetEnvironment(u"KORVENA_PORT"_s);
    const QString systemFolder = korvena.home() + u"/etc-xdg"_s;
    korvena.setEnvironment(u"XDG_CONFIG_DIRS"_s, systemFolder);
    const QString systemFile = systemFolder + u"/korvena/korvena.conf"_s;
    // The user's port wins over the system's, the build's own: the program binds one of the
    // system's choosing.
    ASSERT_TRUE(writeFile(systemFile, "port = " + QByteArray::number(KORVENA_PORT) + "\ncard_time_limit_ms = abc\n"));
    ASSERT_TRUE(writeFile(korvena.home() + u"/.config/korvena/korvena.conf"_s, "[General]\nport = 0\n"));

    ASSERT_TRUE(korvena.start());
    ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.logTail();
    EXPECT_NE(korvena.port(), KORVENA_PORT);

    const QString problem = u"card_time_limit_ms=\"abc\" in %1 is not a whole number from 1 to 2147483647; "
                            u"the default 5000 is used"_s.arg(systemFile);
    std::vector<Json> entries;
    ASSERT_TRUE(pollUntil([&] {
        entries = errorLogEntries(korvena.home(), "INITIALIZATION_ERROR");
        return !entries.empty();
    })) << korvena.logTail();
    ASSERT_EQ(entries.size(), 1u) << writeJson(Json(entries));
    EXPECT_EQ(entries[0].value("message", ""), problem.toStdString());
    EXPECT_EQ(entries[0].value("level", ""), "warning");
    EXPECT_EQ(korvena.diagnostics().count(u"korvena: "_s + problem + u"\n"_s), 1) << korvena.logTail();
}

TEST(SettingsFileTest, TheProgramReadsTheReadmesExampleAsPrinted)
{
    const QByteArray example = readmeExample();
    ASSERT_TRUE(example.startsWith("# ")) << example.toStdString();
    KorvenaProgram korvena;
    korvena.unsetEnvironment(u"KORVENA_PORT"_s);
    korvena.unsetEnvironment(u"KORVENA_CARD_TIME_LIMIT_MS"_s);
    korvena.unsetEnvironment(u"KORVENA_DOCUMENTATION_URL"_s);
    const QString systemFolder = korvena.home() + u"/etc-xdg"_s;
    korvena.setEnvironment(u"XDG_CONFIG_DIRS"_s, systemFolder);
    ASSERT_TRUE(writeFile(systemFolder + u"/korvena/korvena.conf"_s, "port = " + QByteArray::number(KORVENA_PORT) + "\n"));
    // The example, then a port of the system's choosing: bound, it shows the lines after the
    // example's comments were read.
    const QString userFile = korvena.home() + u"/.config/korvena/korvena.conf"_s;
    ASSERT_TRUE(writeFile(userFile, example + "port = 0\n"));

    ASSERT_TRUE(korvena.start());
    ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.logTail();
    EXPECT_NE(korvena.port(), KORVENA_PORT) << korvena.logTail();
    EXPECT_FALSE(korvena.diagnostics().contains(userFile)) << korvena.logTail();
    EXPECT_TRUE(errorLogEntries(korvena.home(), "INITIALIZATION_ERROR").empty());
}

} // namespace
} // namespace korvena::test
