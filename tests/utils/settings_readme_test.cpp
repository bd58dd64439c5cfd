// The README's table of settings names each setting korvena reads, with its variable, its file
// key and, where it states them plainly, its default and bounds.
#include "utils/env.h"
#include "utils/settings.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace korvena {
namespace {

// The key is kept without its backquotes, but the default and the meaning stay as the README
// writes them: plainDefault() needs the backquotes to tell a value from a description.
struct ReadmeRow
{
    QString key;
    QString fallback;
    QString meaning;
};

// Takes the backquotes off only when one pair encloses the whole cell. A cell with two quoted
// words also starts and ends with a backquote, but it holds four, so it comes back whole, only
// trimmed.
QString unquoted(QString cell)
{
    cell = cell.trimmed();
    if (cell.size() >= 2 && cell.startsWith(u'`') && cell.endsWith(u'`') && cell.count(u'`') == 2)
        return cell.mid(1, cell.size() - 2);
    return cell;
}

// The rows of the Settings section's table, by variable; the columns found by their headings.
std::map<QString, ReadmeRow> readmeSettings(std::string *problem)
{
    QFile readme(qEnvironmentVariable("KORVENA_SOURCE_DIR") + u"/README.md"_s);
    if (!readme.open(QIODevice::ReadOnly)) {
        *problem = "README.md cannot be read (KORVENA_SOURCE_DIR)";
        return {};
    }
    const QString text = QString::fromUtf8(readme.readAll());
    // The line breaks on both sides make this match the whole heading line, so a deeper heading or
    // a longer title that begins with Settings is not taken for it.
    const qsizetype section = text.indexOf(u"\n## Settings\n"_s);
    if (section < 0) {
        *problem = "the README has no Settings section";
        return {};
    }
    std::map<QString, ReadmeRow> rows;
    qsizetype variableColumn = -1, keyColumn = -1, defaultColumn = -1, meaningColumn = -1;
    // Starting one past the match drops its line break, so the first line is the section's own
    // heading, which the check below must let through.
    for (const QString &line : text.mid(section + 1).split(u'\n')) {
        if (line.startsWith(u"## "_s) && line != u"## Settings"_s)
            break;
        // Text before the table is passed over; the first other line after a row ends the reading,
        // so a second table in the section adds nothing.
        if (!line.startsWith(u'|')) {
            if (!rows.empty())
                break;
            continue;
        }
        QStringList cells = line.split(u'|');
        // A line with outer bars splits into an empty string at each end; "| a | b |" gives four
        // parts, of which the middle two are kept.
        cells = cells.mid(1, cells.size() - 2);
        for (QString &cell : cells)
            cell = cell.trimmed();
        // Until a heading row with both a variable and a key is found, each table line is tried as
        // one. The other two columns may be missing: value(-1) then gives an empty cell, which
        // states neither a default nor bounds.
        if (variableColumn < 0) {
            variableColumn = cells.indexOf(u"variable"_s);
            keyColumn = cells.indexOf(u"key"_s);
            defaultColumn = cells.indexOf(u"default"_s);
            meaningColumn = cells.indexOf(u"what it does"_s);
            if (keyColumn < 0)
                variableColumn = -1;
            continue;
        }
        if (cells.value(variableColumn).startsWith(u"---"_s))
            continue;
        const QString variable = unquoted(cells.value(variableColumn));
        rows[variable] = ReadmeRow{unquoted(cells.value(keyColumn)), cells.value(defaultColumn),
                                   cells.value(meaningColumn)};
    }
    if (rows.empty())
        *problem = "the Settings section has no table with a variable and a key column";
    return rows;
}

// "8080", "off", "`example.com`", "none": a default the README states plainly, as the setting's
// value would be written; nullopt for one it describes.
std::optional<QString> plainDefault(const QString &cell, Setting::Type type)
{
    static const QRegularExpression number(u"^\\d+$"_s);
    static const QRegularExpression code(u"^`[^`]*`$"_s);
    if (number.match(cell).hasMatch() || code.match(cell).hasMatch())
        return unquoted(cell);
    if (type == Setting::Type::Flag && (cell == u"off"_s || cell == u"on"_s))
        return cell;
    // For these types the words stand for an empty value, so the result is an empty string to
    // compare, not nullopt, which would skip the comparison.
    if ((type == Setting::Type::Text || type == Setting::Type::Names) && (cell == u"none"_s || cell == u"off"_s))
        return QString();
    return std::nullopt;
}

TEST(SettingsReadmeTest, TheReadmesTableNamesEverySettingWithItsVariableKeyDefaultAndBounds)
{
    std::string problem;
    const std::map<QString, ReadmeRow> readme = readmeSettings(&problem);
    ASSERT_TRUE(problem.empty()) << problem;

    for (const Setting &setting : allSettings()) {
        const QString variable = QString::fromLatin1(setting.variable);
        SCOPED_TRACE(setting.variable);
        const auto row = readme.find(variable);
        if (row == readme.end()) {
            ADD_FAILURE() << "the README's table of settings has no row for " << setting.variable;
            continue;
        }
        EXPECT_EQ(row->second.key.toStdString(), SettingsReader::keyOf(setting.variable).toStdString());

        // The README gives the port of the standard build.
        const bool builtDefault = setting.fallback == &Env::builtPort && Env::builtPort() != u"8080"_s;
        // A default the README only describes gives nullopt and is not compared.
        if (const std::optional<QString> stated = plainDefault(row->second.fallback, setting.type);
            stated && !builtDefault) {
            EXPECT_EQ(stated->toStdString(), setting.fallback().toStdString()) << "the default";
        }

        // "(0 to 65535; ...)": the bounds of a number, where its row states them.
        static const QRegularExpression bounds(u"\\((\\d+) to (\\d+)\\b"_s);
        if (const QRegularExpressionMatch match = bounds.match(row->second.meaning); match.hasMatch()) {
            EXPECT_EQ(setting.type, Setting::Type::Number) << "the README gives bounds";
            EXPECT_EQ(match.captured(1).toLongLong(), setting.least);
            EXPECT_EQ(match.captured(2).toLongLong(), setting.most);
        }
    }

    // The loop above finds settings without a row; this one finds rows without a setting, such as
    // one left behind when a setting is removed.
    for (const auto &[variable, row] : readme) {
        bool known = false;
        for (const Setting &setting : allSettings())
            known = known || variable == QString::fromLatin1(setting.variable);
        EXPECT_TRUE(known) << "the README names " << variable.toStdString() << ", which is not a setting of korvena";
    }
}

} // namespace
} // namespace korvena
