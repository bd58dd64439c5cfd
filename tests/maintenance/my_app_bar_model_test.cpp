#include "maintenance/given_path_picker.h"
#include "maintenance/maintenance_fixture.h"
#include "maintenance/recording_dialogs.h"

#include "app/maintenance/my_app_bar_model.h"
#include "services/store/card_folder.h"
#include "services/system/error_log_service.h"
#include "utils/json_writer.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace korvena;
using namespace korvena::test;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;
using Action = MyAppBarModel::MenuAction;

namespace {

class MyAppBarModelTest : public test::MaintenanceTest
{
protected:
    void SetUp() override
    {
        MaintenanceTest::SetUp();
        model = std::make_unique<MyAppBarModel>();
        model->setDialogs(dialogs);
        model->setActions(actions);
        model->setPicker(picker);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the model goes while the environment it worked on is still
        // there.
        model.reset();
        MaintenanceTest::TearDown();
    }
    // Awaits the whole action, so its dialogs and calls are recorded by the time this returns.
    void run(Action action) { awaitTask(model->run(action)); }
    // Uses the same file name on each call, so a new set of commands replaces the one before. A
    // path already given to the picker then leads to the new content.
    QString commandFile(const Json &json)
    {
        const QString path = files.path() + u"/ABCD1234.commands"_s;
        write(path, QByteArray::fromStdString(writeJson(json)));
        return path;
    }

    std::shared_ptr<test::RecordingDialogs> dialogs = std::make_shared<test::RecordingDialogs>();
    std::shared_ptr<test::FakeActions> actions = std::make_shared<test::FakeActions>();
    std::shared_ptr<test::GivenPathPicker> picker = std::make_shared<test::GivenPathPicker>();
    std::unique_ptr<MyAppBarModel> model;
    QTemporaryDir files;
};

} // namespace

TEST(MyAppBarMenu, EntriesFollowCardAndPin)
{
    // The order matters: enabled() walks this list and the expected vectors are compared element
    // by element.
    const std::vector<Action> all{Action::restartServices,    Action::notifyOnline,       Action::installCommands,
                                  Action::startLocalAudit,    Action::createTestInvoice,  Action::previewLastInvoice,
                                  Action::readLastInvoiceFromCard, Action::exploreData, Action::status};
    const auto enabled = [&](bool card, bool pin) {
        std::vector<Action> on;
        for (Action action : all) {
            if (MyAppBarModel::isEnabled(action, card, pin))
                on.push_back(action);
        }
        return on;
    };
    EXPECT_EQ(enabled(false, false), (std::vector<Action>{Action::restartServices, Action::startLocalAudit}));
    // A PIN without a card opens nothing more than no card at all. With a card alone, status is
    // added; the remaining six entries need both.
    EXPECT_EQ(enabled(false, true), (std::vector<Action>{Action::restartServices, Action::startLocalAudit}));
    EXPECT_EQ(enabled(true, false),
              (std::vector<Action>{Action::restartServices, Action::startLocalAudit, Action::status}));
    EXPECT_EQ(enabled(true, true), all);
}

TEST_F(MyAppBarModelTest, LocalAuditTellsEmptyCancelledFailedAndDone)
{
    // Without a card environment the user gets the same information as with an empty outbox, not
    // an error.
    run(Action::startLocalAudit);
    EXPECT_EQ(dialogs->shown, QStringList{u"text: Information | No audit packages to export"_s});

    insertConfiguredCard();
    const QString outbox = env()->findDestination(DataType::outbox);
    write(outbox + u"/P-1.json"_s, "{}");
    // Together with the 2 bytes of P-1 this makes 2050 bytes; divided by 1024 that is 2.002, hence
    // "2.0 KB" in the question.
    write(outbox + u"/P-2.json"_s, QByteArray(2048, 'x'));

    dialogs->shown.clear();
    // Declining the question ends the action at once: no progress dialog and no closing message
    // follow.
    dialogs->confirmAnswer = false;
    run(Action::startLocalAudit);
    EXPECT_EQ(dialogs->shown, QStringList{u"confirm: Confirm Audit Export | Export 2 audit packages (2.0 KB)? | Export"_s});

    dialogs->confirmAnswer = true;
    dialogs->shown.clear();
    // The user agrees this time, but the picker still has no path, so the cancelled folder choice
    // is what ends the export.
    run(Action::startLocalAudit);
    EXPECT_EQ(dialogs->lastText(), u"text: Information | Audit export cancelled"_s) << dialogs->shown.join(u"; "_s).toStdString();

    // A folder that cannot be written is a failure with its reason, not a cancelled choice.
    picker->path = u"/proc/self"_s;
    run(Action::startLocalAudit);
    EXPECT_EQ(dialogs->lastText(), u"text: Error | Failed to export audit packages: Cannot write to selected directory. "
                                   u"Please choose a different location."_s);

    QTemporaryDir target;
    picker->path = target.path();
    dialogs->shown.clear();
    // The two earlier confirmed runs have left their stage texts here, and the comparison below
    // expects those of one run.
    dialogs->progressTexts.clear();
    run(Action::startLocalAudit);
    // The progress dialog has to be closed before the result appears, and the whole list is
    // compared to hold that order.
    EXPECT_EQ(dialogs->shown,
              (QStringList{u"confirm: Confirm Audit Export | Export 2 audit packages (2.0 KB)? | Export"_s,
                           u"progress: Exporting Audit Packages | Preparing audit export... | cancellable"_s,
                           u"progress closed"_s,
                           u"text: Success | Successfully exported audit packages to: "_s + target.path() + u"/KVTS0001"_s}));
    // The model turns the position and total of the service into "1 / 2". Both outbox entries are
    // files here, so the last position reaches the total.
    EXPECT_EQ(dialogs->progressTexts,
              (QStringList{u"Locating outbox directory..."_s, u"Select export location..."_s,
                           u"Creating export folder..."_s, u"Copying audit packages..."_s, u"1 / 2"_s, u"2 / 2"_s,
                           u"Copying APR file..."_s}));

    // "Cancel" closed the progress dialog only: the export goes on and its result is shown.
    dialogs->cancelProgressAtOnce = true;
    dialogs->shown.clear();
    run(Action::startLocalAudit);
    EXPECT_FALSE(dialogs->shown.contains(u"progress closed"_s));
    // The previous run left KVTS0001 in the target, so this export gets a name with a time added.
    // The clock is not fixed in this test, so the comparison stops at the underscore.
    EXPECT_TRUE(dialogs->lastText().startsWith(u"text: Success | Successfully exported audit packages to: "_s
                                               + target.path() + u"/KVTS0001_"_s))
        << dialogs->lastText().toStdString();
}

TEST_F(MyAppBarModelTest, InstallCommandsShowsEachCommandsOutcome)
{
    insertConfiguredCard();
    // The picker has no path yet, which counts as a cancelled choice.
    run(Action::installCommands);
    EXPECT_TRUE(dialogs->shown.isEmpty()) << "a cancelled file choice shows nothing";

    // Neither element carries a uid; the import takes them without one.
    const Json good = Json{{"commandId", idA}, {"type", 1}, {"payload", "https://time.test"}};
    const Json directive = Json{{"commandId", idB}, {"type", 8}, {"payload", "gAAAAA=="}};
    // The second element has an id that is no UUID. The import drops it, and the success message
    // counts the one that remains without mentioning the other.
    picker->path = commandFile(Json::array({good, Json{{"commandId", "not-a-uuid"}, {"type", 1}, {"payload", "x"}}}));
    run(Action::installCommands);
    ASSERT_EQ(actions->received.size(), 1u);
    EXPECT_EQ(dialogs->shown, (QStringList{u"progress:  | Processing commands..."_s, u"progress closed"_s,
                                           u"text: Success | Successfully imported 1 commands"_s}));
    EXPECT_EQ(dialogs->progressTexts, QStringList{u"Updating configuration..."_s});

    // A directive the card refused is named, not counted as a success.
    actions->batch = [](const std::vector<Command> &commands) {
        CommandBatchOutcome outcome{true, {}};
        // Marks each command as successful unless it is the directive, so a batch of both kinds
        // ends with one success and one failure.
        for (const Command &command : commands)
            outcome.statuses.push_back({command.commandId, command.type != CommandType::forwardSecureElementDirective,
                                        DateTime::nowUtc()});
        return outcome;
    };
    picker->path = commandFile(Json::array({good, directive}));
    run(Action::installCommands);
    // One failure is enough to title the message "Error". The success count is still given, and
    // the failed command is listed by type name and id so that it can be told apart.
    EXPECT_EQ(dialogs->lastText(), u"text: Error | Successfully imported 1 commands\n\nFailed commands:\n"
                                   u"forwardSecureElementDirective "_s + QString::fromStdString(idB));

    // The return type is written out because the body only throws; it would be deduced as void and
    // not fit the batch callback. The exception must end as a message and not leave run().
    actions->batch = [](const std::vector<Command> &) -> CommandBatchOutcome { throw GeneralException("Config file not found"); };
    run(Action::installCommands);
    EXPECT_EQ(dialogs->lastText(), u"text: Error | Failed to import commands: Exception: Config file not found"_s)
        << dialogs->lastText().toStdString();

    // Forgets the calls of the imports above, so that the check after the loop sees those of the
    // refused files alone.
    actions->calls.clear();
    struct Case { QByteArray content; QString shown; };
    // Text that does not parse and an object instead of an array both show the short "Invalid file
    // format", without the detail the service adds. "[1]" is an array, but its element is no
    // command, so it gets the other message.
    for (const Case &c : std::vector<Case>{{"[{", u"text: Error | Invalid file format"_s},
                                           {"{}", u"text: Error | Invalid file format"_s},
                                           {"[1]", u"text: Error | No valid commands found in file"_s}}) {
        SCOPED_TRACE(c.content.toStdString());
        write(files.path() + u"/ABCD1234.json"_s, c.content);
        picker->path = files.path() + u"/ABCD1234.json"_s;
        run(Action::installCommands);
        EXPECT_EQ(dialogs->lastText(), c.shown);
    }
    EXPECT_TRUE(actions->calls.isEmpty()) << "a refused file runs nothing";
}

TEST_F(MyAppBarModelTest, RestartNotifyStatusAndTheSimpleEntries)
{
    dialogs->confirmAnswer = false;
    run(Action::restartServices);
    // The declined question must come before any service is touched.
    EXPECT_TRUE(actions->calls.isEmpty());
    EXPECT_TRUE(dialogs->shown.first().startsWith(u"confirm: Confirm Restart | This will restart all SDC services."_s));

    dialogs->confirmAnswer = true;
    run(Action::restartServices);
    EXPECT_EQ(dialogs->progressTexts, QStringList{u"Stopping card service..."_s});
    EXPECT_EQ(dialogs->lastText(), u"text: Success | Services restarted successfully"_s);
    actions->restartFailure = u"card service did not stop"_s;
    run(Action::restartServices);
    EXPECT_EQ(dialogs->lastText(), u"text: Error | Failed to restart services: Exception: card service did not stop"_s);

    dialogs->shown.clear();
    // Run once with success and once with failure. Both end in a snack bar rather than a dialog,
    // which the list below compares in order.
    run(Action::notifyOnline);
    actions->notifyFails = true;
    run(Action::notifyOnline);
    EXPECT_EQ(dialogs->shown, (QStringList{u"snack: Online status notified successfully"_s,
                                           u"snack: Failed to notify online status: Exception: offline"_s}));

    // A refused test invoice says why (here: no card environment) instead of nothing at all.
    dialogs->shown.clear();
    run(Action::createTestInvoice);
    ASSERT_EQ(dialogs->shown.size(), 1);
    EXPECT_TRUE(dialogs->lastText().startsWith(u"text: Error | Failed to create test invoice: "_s))
        << dialogs->lastText().toStdString();
    // Asks for at least four characters after the prefix, so an empty or nearly empty reason fails
    // without tying the test to its wording.
    EXPECT_GT(dialogs->lastText().size(), u"text: Error | Failed to create test invoice: "_s.size() + 3);

    dialogs->shown.clear();
    run(Action::status);    // no environment: nothing
    run(Action::previewLastInvoice);    // no card folder: nothing
    run(Action::exploreData);
    // Three actions leave one line: status and preview have nothing to show and stay silent, while
    // the explorer opens even without a card environment.
    EXPECT_EQ(dialogs->shown, QStringList{u"explorer"_s});

    insertConfiguredCard();
    run(Action::previewLastInvoice);    // nothing stored: nothing
    EXPECT_EQ(dialogs->shown, QStringList{u"explorer"_s});
    const Invoice stored = sampleInvoice("KVTS0001-KVTS0001-7");
    // Puts a response into the card's folder directly, so that the preview finds an invoice
    // without one having been signed.
    CardFolder::writeDataFile(env()->currentEnv().uidFolder, DataType::response, "r-7", stored.toJson());
    run(Action::previewLastInvoice);
    EXPECT_EQ(dialogs->shown.last(), u"invoice: KVTS0001-KVTS0001-7"_s);
    run(Action::status);
    // One entry, although status ran twice: the first run had no environment and must not have
    // opened a dialog.
    ASSERT_EQ(dialogs->statuses.size(), 1u);
    EXPECT_EQ(dialogs->statuses[0].uid, "KVTS0001");
}

TEST_F(MyAppBarModelTest, ErrorLogExportWritesTheZipIntoDownloads)
{
    // No range has been set yet, so the range dialog is shown and the action stops there.
    awaitTask(model->runExportErrorLogs());
    EXPECT_EQ(dialogs->shown, QStringList{u"range dialog"_s});

    const DateTime now = DateTime::now();
    // The range reaches back 86,400,000,000 microseconds, which is 24 hours, so its first and last
    // day differ and both show in the file name.
    dialogs->range = ErrorLogExportRange{now.addMicroseconds(-86'400'000'000LL), now};
    awaitTask(model->runExportErrorLogs());
    EXPECT_EQ(dialogs->lastText(), u"text: Information | No logs found in selected date range"_s);

    auto log = awaitTask(serviceLocator().getAsync<ErrorLogService>());
    // This entry is written after now was taken, yet it is expected in the export. The end of the
    // range therefore cannot be cut at that very instant.
    awaitTask(log->logError("TAXCORE_ERROR", "Audit package refused", {.errorCode = std::string("2210")}));
    // The temporary home has to offer a Downloads folder before the export looks for a place to
    // write.
    QDir().mkpath(home->path() + u"/Downloads"_s);
    dialogs->shown.clear();
    awaitTask(model->runExportErrorLogs());
    ASSERT_EQ(dialogs->shown.size(), 4);
    EXPECT_EQ(dialogs->shown[1], u"progress:  | Exporting logs..."_s);
    const QString shown = dialogs->lastText();
    const QString prefix = u"text: Success | Error logs exported successfully\n\n"_s;
    ASSERT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
    // What follows the fixed text is the path of the archive, which the checks below open.
    const QString zip = shown.mid(prefix.size());
    // The first ten characters of an ISO time are its date: 2024-03-15T10:20:30 gives 2024-03-15.
    const QString today = QString::fromStdString(now.toIso8601()).left(10);
    const QString day = QString::fromStdString(now.addMicroseconds(-86'400'000'000LL).toIso8601()).left(10);
    EXPECT_TRUE(zip.startsWith(home->path() + u"/"_s)) << zip.toStdString();
    EXPECT_TRUE(zip.endsWith(u"_"_s + today + u".zip"_s)) << zip.toStdString();
    EXPECT_TRUE(QFileInfo(zip).fileName().startsWith(u"esdc_errors_"_s));

    QProcess unzip;
    // Needs the unzip program on the machine; if it cannot start, waitForFinished returns false
    // and the test stops. With -Z1 it prints one entry name per line and nothing else.
    unzip.start(u"unzip"_s, {u"-Z1"_s, zip});
    ASSERT_TRUE(unzip.waitForFinished());
    const QString stem = u"esdc_errors_"_s + day + u"_to_"_s + today;
    // The order in the archive is checked too: the text file first, then the JSON file, both named
    // by first and last day.
    EXPECT_EQ(QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{stem + u".txt"_s, stem + u".json"_s}));
    // With -p the content of the entry goes to standard output, so nothing is unpacked to disk.
    // The process object can be started again because the previous run has finished.
    unzip.start(u"unzip"_s, {u"-p"_s, zip, stem + u".txt"_s});
    ASSERT_TRUE(unzip.waitForFinished());
    const QString textPart = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_TRUE(textPart.contains(u"[ERROR] [TAXCORE_ERROR]"_s)) << textPart.toStdString();
    EXPECT_TRUE(textPart.contains(u"  Code: 2210"_s));
    unzip.start(u"unzip"_s, {u"-p"_s, zip, stem + u".json"_s});
    ASSERT_TRUE(unzip.waitForFinished());
    const Json json = parseJson(unzip.readAllStandardOutput().toStdString());
    // Reads the JSON part back through the parser, so a broken file fails here. The count has to
    // agree with the single entry logged above.
    EXPECT_EQ(json["logsCount"], 1);
    EXPECT_EQ(json["logs"][0]["message"], "Audit package refused");
}
