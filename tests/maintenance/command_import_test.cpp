/*
 * Checks how CommandImportService turns a file of JSON commands into a list, entering it at three
 * depths: a picked path, a path on disk and raw JSON bytes. The fixture writes input files into a
 * temporary folder and reduces a refusal to its message, so a test can compare plain strings. The
 * file checks come first, then the rules for single elements, then duplicates and order. An
 * element that breaks a rule is dropped quietly; an exception comes when the file itself is
 * unusable or no element survives.
 */
#include "maintenance/maintenance_fixture.h"
#include "maintenance/given_path_picker.h"

#include "card_seed.h"
#include "services/command_import_service.h"
#include "support/await_task.h"
#include "utils/json_writer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvena;
using namespace korvena::test;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

// Builds an element with all four keys, so that a table row can break one rule at a time. Type and
// payload are Json rather than int and string, which lets callers pass wrong kinds on purpose,
// such as 1.5 or "1" for the type.
Json command(const std::string &id, Json type, Json payload)
{
    return Json{{"commandId", id}, {"type", std::move(type)}, {"payload", std::move(payload)}, {"uid", "KVTS0001"}};
}

class CommandImportTest : public ::testing::Test
{
protected:
    // Returns the path after the local QFile has gone out of scope and closed, so the content is
    // on disk before the service opens it.
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = dir.path() + u"/"_s + name;
        QFile out(path);
        // EXPECT, because the ASSERT macros return without a value and do not compile in a
        // function that returns a QString.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }
    QString file(const QString &name, const Json &json) { return file(name, QByteArray::fromStdString(writeJson(json))); }

    // The message of the refusal, or "" when the file was accepted.
    static std::string refusal(const QString &path)
    {
        // Catches the import exception alone; another type escapes and fails the test instead of
        // passing for a refusal.
        try {
            (void)CommandImportService::importFile(path);
            return "";
        } catch (const CommandImportException &e) {
            return e.message();
        }
    }
    // Skips the name, extension and size checks by handing the bytes straight to the parser. It
    // throws CommandImportException when no element is left.
    static std::vector<Command> accepted(const Json &array)
    {
        return CommandImportService::parseCommands(QByteArray::fromStdString(writeJson(array)));
    }

    // googletest builds a new fixture object for each test, so files of one test are not seen by
    // the next.
    QTemporaryDir dir;
};

} // namespace

TEST_F(CommandImportTest, TheFileChecksInTheirOrder)
{
    const Json valid = Json::array({command(idA, 1, "https://time.test.example")});
    EXPECT_EQ(refusal(u""_s), "Invalid file name");
    // The content is valid in this and the next call, which leaves the extension as the sole
    // reason to refuse.
    EXPECT_EQ(refusal(file(u"ABCD1234.xml"_s, valid)), "Invalid file type. Allowed extensions: .commands, .json, .txt");
    EXPECT_EQ(refusal(file(u"ABCD1234"_s, valid)), "Invalid file type. Allowed extensions: .commands, .json, .txt");
    // The extension is allowed but the file was never written, so the check for existence is the
    // one that answers.
    EXPECT_EQ(refusal(dir.path() + u"/GONE0000.json"_s), "File not found");
    // Names outside the expected pattern and capital extensions only warn.
    for (const QString &name : {u"ABCD1234.commands"_s, u"abcd.json"_s, u"ABCD1234.TXT"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(refusal(file(name, valid)), "");
    }

    // 10 MiB exactly is read (and refused only for its content); one byte more is not read.
    QByteArray limit(CommandImportService::maxFileSize, ' ');
    const QByteArray array = QByteArray::fromStdString(writeJson(valid));
    // Overwrites as many blanks as the array is long, so the size stays at maxFileSize. What
    // follows the array is white space, which JSON permits, and the file is accepted.
    limit.replace(0, array.size(), array);
    EXPECT_EQ(refusal(file(u"LIMIT000.json"_s, limit)), "");
    EXPECT_EQ(refusal(file(u"LIMIT001.json"_s, limit + ' ')), "File too large. Maximum size: 10MB");

    EXPECT_EQ(refusal(file(u"OBJECT00.json"_s, Json{{"commands", valid}})),
              "Invalid file format. Expected JSON array of commands");
    // QByteArray is spelled out because a bare literal converts to Json as well and fits both
    // overloads of file().
    EXPECT_TRUE(refusal(file(u"NOTJSON0.json"_s, QByteArray("[{"))).starts_with("Invalid file format: FormatException"));
    EXPECT_EQ(refusal(file(u"EMPTY000.json"_s, Json::array())), "No valid commands found in file");
}

TEST_F(CommandImportTest, ThePickerDecidesWhichFileAndACancelIsNothing)
{
    // Built without a path, the picker answers nullopt as a user who cancels does; the import
    // passes that on instead of throwing.
    test::GivenPathPicker cancel;
    EXPECT_EQ(awaitTask(CommandImportService::importCommandsFromFile(cancel)), std::nullopt);

    test::GivenPathPicker picker(file(u"ABCD1234.commands"_s, Json::array({command(idA, 1, "udp://time.test:123")})));
    const auto commands = awaitTask(CommandImportService::importCommandsFromFile(picker));
    ASSERT_TRUE(commands);
    ASSERT_EQ(commands->size(), 1u);
    EXPECT_EQ(commands->front().commandId, idA);
    EXPECT_EQ(commands->front().type, CommandType::setTimeServerUrl);
    EXPECT_EQ(commands->front().uid, "KVTS0001");
}

TEST_F(CommandImportTest, EachElementRuleSkipsOnlyItsElement)
{
    const std::string rates = cardseed::sampleRatesJson();
    const std::string env = cardseed::sampleEnvParametersJson();
    struct Case { const char *why; Json element; bool accepted; };
    // The rows use idA or no usable id at all, apart from the upper case one, so that none
    // collides with the idB element added below and gets mixed up with the duplicate rule.
    const std::vector<Case> cases{
        {"not an object", Json("text"), false},
        {"no id", Json{{"type", 1}, {"payload", "https://a.test"}}, false},
        {"null type", Json{{"commandId", idA}, {"type", nullptr}, {"payload", "https://a.test"}}, false},
        {"no payload", Json{{"commandId", idA}, {"type", 1}}, false},
        {"id in braces", command("{" + idA + "}", 1, "https://a.test"), false},
        {"id upper case", command("0A1B2C3D-0000-4000-8000-00000000000A", 1, "https://a.test"), true},
        {"numeric id", Json{{"commandId", 12}, {"type", 1}, {"payload", "https://a.test"}}, false},
        {"type as text", command(idA, "1", "https://a.test"), false},
        {"type with fraction", command(idA, 1.5, "https://a.test"), false},
        {"unknown type", command(idA, 3, "x"), false},
        {"payload a number", command(idA, 5, 42), false},
        {"url without scheme", command(idA, 2, "verify.test.example/v"), false},
        {"url any scheme", command(idA, 2, "ftp://verify.test.example"), true},
        {"rates not JSON", command(idA, 0, "[{"), false},
        {"rates an object", command(idA, 0, "{}"), false},
        {"rates unreadable", command(idA, 0, R"([{"groupId":"three"}])"), false},
        {"rates", command(idA, 0, rates), true},
        {"env one key", command(idA, 7, R"({"organizationName":"Org"})"), false},
        {"env four keys only", command(idA, 7,
                                       R"({"organizationName":1,"serverTimeZone":2,"endpoints":3,"environmentName":4})"),
         false},
        {"env a list", command(idA, 7, "[]"), false},
        {"env", command(idA, 7, env), true},
        {"empty proof of audit", command(idA, 5, ""), false},
        {"proof of audit", command(idA, 5, "AQID"), true},
        {"empty directive", command(idA, 8, ""), false},
        {"directive", command(idA, 8, "gAAAAA=="), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A valid second element keeps the file importable whatever happens to the first.
        const std::vector<Command> commands = accepted(Json::array({c.element, command(idB, 1, "https://b.test")}));
        // Two commands mean the row was accepted, one means it was dropped. "type with fraction"
        // leaves 1, "url any scheme" leaves 2; idB at the back shows that the neighbour survived
        // in both cases.
        ASSERT_EQ(commands.size(), c.accepted ? 2u : 1u);
        EXPECT_EQ(commands.back().commandId, idB);
    }
}

TEST_F(CommandImportTest, DuplicatesAndFileOrder)
{
    // The first of two with the same id wins; one refused for its payload still takes its id.
    const std::vector<Command> first =
        accepted(Json::array({command(idA, 1, "https://first.test"), command(idA, 1, "https://second.test"),
                              command(idB, 8, ""), command(idB, 8, "gAAAAA==")}));
    // Four elements leave one: the second idA is a duplicate, the first idB has an empty payload,
    // and the second idB is valid by itself but its id is already taken.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].payload, "https://first.test");

    // An unknown type, a number and a null are each skipped, which leaves nothing, and an empty
    // result is an exception rather than an empty list.
    EXPECT_THROW((void)accepted(Json::array({command(idA, 9, "x"), 5, nullptr})), CommandImportException);

    // Starts with the higher id and the higher type, so sorting by either one would swap the two
    // and fail the test.
    const std::vector<Command> ordered =
        accepted(Json::array({command(idB, 8, "gAAAAA=="), command(idA, 1, "https://a.test")}));
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].commandId, idB);
    EXPECT_EQ(ordered[1].commandId, idA);
}
