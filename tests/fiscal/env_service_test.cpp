/*
 * Runs EnvService against a card folder in a test home directory, from the first insertion to the
 * files of a working device. initEnvironment creates the folder, configureOffline builds the
 * environment in memory, and findTaxConfig loads the rates into it; validate then decides whether
 * an invoice may be signed. The calls need that order, and reset() drops the state in memory while
 * the files stay, which the tests use to replay an insertion. Further tests cover the outbox, the
 * files stored by name and the rules for replacing them.
 */
#include "fiscal/fiscal_fixture.h"

#include "models/exceptions/app_exception.h"
#include "models/exceptions/error_response.h"
#include "services/store/card_folder.h"
#include "services/taxcore/env_service.h"
#include "services/mrc_service.h"
#include "services/notification/notification_service.h"
#include "services/store/outbox_reader.h"
#include "services/registry/service_locator.h"
#include "support/await_task.h"
#include "card_seed.h"
#include "utils/durable_file.h"
#include "utils/json_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

class EnvServiceTest : public test::FiscalTest
{
protected:
    std::shared_ptr<EnvService> env() { return serviceLocator().get<EnvService>(); }

    // Insertion: folders, then the offline environment.
    QString insertCard(std::optional<std::string> pin = std::nullopt)
    {
        // The PIN is optional because a card can be read before its PIN is entered; the tests
        // without one stop short of a configured device.
        const SecureElement element = testSecureElement(std::move(pin));
        EXPECT_TRUE(awaitTask(env()->initEnvironment(element.certData.host(), *element.certData.serialNumber)));
        awaitTask(env()->configureOffline(backendPublicKey(), element));
        return env()->currentEnv().uidFolder;
    }
    // Ends in a slash, so the folder names can be appended or compared directly.
    QString dataRoot() const { return home->path() + u"/.local/share/"_s; }
};

} // namespace

TEST_F(EnvServiceTest, FirstInsertionLaysOutTheCardFolderAndASecondKeepsTheFiles)
{
    const SecureElement element = testSecureElement();
    ASSERT_EQ(element.certData.host(), "localhost:8443");
    ASSERT_TRUE(awaitTask(env()->initEnvironment(element.certData.host(), "KVTS0001")));

    // Any of the card's files would lead to the folder; the test takes the env file's path and
    // goes up one level.
    const QString uidFolder = *env()->findAppFile(ConfigFileType::env);
    const QDir card = QFileInfo(uidFolder).absoluteDir();
    EXPECT_TRUE(card.absolutePath().endsWith(u"/KRVN/localhost:8443/KVTS0001"_s)) << card.absolutePath().toStdString();
    for (const char *file : {"KVTS0001.env.json", "KVTS0001.rates.json", "KVTS0001.commands.json", "KVTS0001.config"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(QFileInfo(card.filePath(QString::fromLatin1(file))).isFile());
        // The files are created empty. An empty file stands for "nothing from the back end yet",
        // and the gate tests below depend on that.
        EXPECT_EQ(QFileInfo(card.filePath(QString::fromLatin1(file))).size(), 0);
    }
    for (const char *folder : {"outbox", "sent", "response", "bad", "trash"})
        EXPECT_TRUE(QFileInfo(card.filePath(QString::fromLatin1(folder))).isDir()) << folder;
    // Not every file of the card is created at insertion; this one must stay absent.
    EXPECT_FALSE(QFileInfo::exists(card.filePath(u"KVTS0001.arp"_s)));

    seedEnvParameters(card.absolutePath(), "KVTS0001");
    const QString before = readFile(card.filePath(u"KVTS0001.env.json"_s));
    // Forgetting the environment makes the next call run as a new insertion. It finds the file
    // already there and must not replace it with an empty one.
    env()->reset();
    ASSERT_TRUE(awaitTask(env()->initEnvironment(element.certData.host(), "KVTS0001")));
    EXPECT_EQ(readFile(card.filePath(u"KVTS0001.env.json"_s)), before);
}

TEST_F(EnvServiceTest, FolderNamesFromTheCertificateCannotLeaveTheDataRoot)
{
    // Host and UID become folder names, so each segment is checked. Refused are parent and current
    // directory names, empty segments, a leading slash and backslashes. A host may contain single
    // slashes, but a UID may not contain any. "a//" fails for its empty segment, whereas the next
    // test accepts one slash at the end.
    for (const auto &[host, uid] : std::vector<std::pair<std::string, std::string>>{
             {"..", "KVTS0001"}, {"localhost", "../../x"}, {"a/../b", "KVTS0001"}, {"a//b", "KVTS0001"},
             {"/a", "KVTS0001"}, {"a/./b", "KVTS0001"}, {"a//", "KVTS0001"}, {"/", "KVTS0001"}, {"", "KVTS0001"},
             {"a\\b", "KVTS0001"}, {"localhost", "a/b"}, {"localhost", ""}}) {
        SCOPED_TRACE(host + " " + uid);
        EXPECT_THROW(awaitTask(env()->initEnvironment(host, uid)), GeneralException);
    }
}

TEST_F(EnvServiceTest, EachSegmentOfAnEndpointWithASlashOrAPathIsAFolderLevel)
{
    struct Case { std::string host; QString folder; };
    // One trailing slash is dropped and each remaining segment becomes a level:
    // "host:8443/api/v1/" ends up as host:8443/api/v1, three folders deep, with the UID folder
    // below.
    for (const Case &c : {Case{"localhost:8443/", u"localhost:8443"_s}, Case{"localhost/api", u"localhost/api"_s},
                          Case{"host:8443/api/v1/", u"host:8443/api/v1"_s}}) {
        SCOPED_TRACE(c.host);
        // Each case starts without an environment, so the folder of the previous host cannot be
        // mistaken for the new one.
        env()->reset();
        ASSERT_TRUE(awaitTask(env()->initEnvironment(c.host, "KVTS0001")));
        // initEnvironment only lays out the folders; currentEnv() needs the offline environment as
        // well.
        awaitTask(env()->configureOffline(backendPublicKey(), testSecureElement("1234")));
        const QString uidFolder = env()->currentEnv().uidFolder;
        // Both ends of the path are checked: it begins in the data root and finishes with the
        // expected levels.
        EXPECT_TRUE(uidFolder.startsWith(dataRoot()) && uidFolder.endsWith(u"/KRVN/"_s + c.folder + u"/KVTS0001"_s))
            << uidFolder.toStdString();
        EXPECT_TRUE(QFileInfo(env()->currentEnv().uidFolder + u"/response"_s).isDir());
    }
}

TEST_F(EnvServiceTest, OfflineEnvironmentAndTheGateOfTheInvoiceRoad)
{
    // Before an insertion there is neither an environment to return nor a folder to configure, so
    // both calls throw.
    EXPECT_THROW((void)env()->currentEnv(), GeneralException);
    EXPECT_THROW(awaitTask(env()->configureOffline(backendPublicKey(), testSecureElement())), GeneralException);

    // Card read, nothing from the back end yet.
    const QString uidFolder = insertCard();
    const Environment &fresh = env()->currentEnv();
    EXPECT_EQ(fresh.uid, "KVTS0001");
    EXPECT_EQ(fresh.verificationUrl, "");
    EXPECT_TRUE(fresh.taxConfig.taxRateGroups.empty());
    EXPECT_TRUE(QString::fromStdString(fresh.deviceSerialNumber).startsWith(MrcService::manufacturerCode(u"2"_s) + u"-"_s))
        << fresh.deviceSerialNumber;
    EXPECT_FALSE(env()->isEnvInitialized());
    // The exception is caught by hand because its JSON is compared as well as its type; FAIL
    // covers the case that nothing is thrown.
    try {
        env()->validate();
        FAIL() << "validate passed";
    } catch (const ErrorResponse &e) {
        EXPECT_EQ(writeJson(e.toJson()), R"({"message":"Device not configured","modelState":[{"property":"","errors":["2400"]}]})");
    }

    // The back end has left its files; no PIN yet.
    seedEnvParameters(uidFolder, "KVTS0001");
    seedTaxRates(uidFolder, "KVTS0001", sampleRatesJson());
    // The parameters were written after the environment had been built, so the insertion is
    // repeated for the verification URL to be taken from the file.
    env()->reset();
    insertCard();
    EXPECT_EQ(env()->currentEnv().verificationUrl, "https://verify.test.example/v/?vl=");
    EXPECT_TRUE(env()->currentEnv().taxConfig.taxRateGroups.empty()); // read when the PIN comes
    // The two states differ here: the files from the back end are present, which is enough for
    // isEnvInitialized, but without PIN and loaded rates the device is not configured. The refusal
    // accordingly changes from 2400 to 1300.
    EXPECT_TRUE(env()->isEnvInitialized());
    EXPECT_FALSE(env()->isConfigured());
    try {
        env()->validate();
        FAIL() << "validate passed";
    } catch (const ErrorResponse &e) {
        EXPECT_EQ(writeJson(e.toJson()), R"({"message":"Secure element not present","modelState":[{"property":"","errors":["1300"]}]})");
    }

    // PIN verified and the rates read: configured.
    env()->reset();
    insertCard("1234");
    // A PIN alone is not enough. findTaxConfig on the next line also puts the rates it reads into
    // the environment, and only that completes the configuration.
    EXPECT_FALSE(env()->isConfigured());
    EXPECT_EQ(env()->findTaxConfig().taxRateGroups.size(), 1u);
    EXPECT_TRUE(env()->isConfigured());
    EXPECT_NO_THROW(env()->validate());

    env()->reset();
    EXPECT_FALSE(env()->hasEnvironment());
    EXPECT_THROW((void)env()->findDestination(DataType::outbox), GeneralException);
    EXPECT_TRUE(QFileInfo(uidFolder).isDir()); // nothing on disk changes
}

TEST_F(EnvServiceTest, AConfigurationFileCutShortIsNamedOnceUntilItIsWrittenAgain)
{
    const QString uidFolder = insertCard();
    seedEnvParameters(uidFolder, "KVTS0001");
    const std::string rates = sampleRatesJson();
    // Half of the text leaves JSON that breaks off in the middle, as an interrupted write would.
    seedTaxRates(uidFolder, "KVTS0001", rates.substr(0, rates.size() / 2));
    env()->reset();
    insertCard("1234");
    (void)env()->findTaxConfig();
    // Returns the refusal as JSON text, or an empty string when validate passes, so both outcomes
    // can be compared as strings.
    const auto refusal = [&] {
        try {
            env()->validate();
        } catch (const ErrorResponse &e) {
            return writeJson(e.toJson());
        }
        return std::string();
    };
    const std::string refused = refusal();
    // Only the beginning and the end are fixed; between them stands the reason the file could not
    // be read.
    EXPECT_TRUE(refused.starts_with(R"({"message":"Device not configured: the tax rates (KVTS0001.rates.json) cannot be read: )"))
        << refused;
    EXPECT_TRUE(refused.ends_with(R"(","modelState":[{"property":"","errors":["2400"]}]})")) << refused;
    EXPECT_EQ(refusal(), refused);
    // Counts the notices that name the rates file. The condition adds 1 for a match and 0
    // otherwise.
    const auto notices = [] {
        int count = 0;
        for (const NotificationModel &n : serviceLocator().get<NotificationService>()->history())
            count += n.type == NotificationType::smartCardNotConfigured && n.message.contains(u"KVTS0001.rates.json"_s);
        return count;
    };
    // The file has been read and validate called twice by now, yet the user is told only once.
    EXPECT_EQ(notices(), 1);

    // The back end's commands write it whole again.
    seedTaxRates(uidFolder, "KVTS0001", rates);
    (void)env()->findTaxConfig();
    // The problem disappears with the next successful read; no new insertion is needed.
    EXPECT_EQ(refusal(), "");
    EXPECT_FALSE(env()->configurationProblem().has_value());
}

TEST_F(EnvServiceTest, TaxRatesAsListOrObjectAndWhatLeavesTheConfigurationAlone)
{
    const QString uidFolder = insertCard("1234");
    EXPECT_TRUE(env()->findTaxConfig().taxRateGroups.empty()); // empty file

    // The rates may come as a bare list or as an object with the list under taxRateGroups, and
    // both have to give the same configuration.
    seedTaxRates(uidFolder, "KVTS0001", sampleRatesJson());
    const TaxConfig fromList = env()->findTaxConfig();
    seedTaxRates(uidFolder, "KVTS0001", R"({"taxRateGroups":)" + sampleRatesJson() + "}");
    const TaxConfig fromObject = env()->findTaxConfig();
    // Stops the test if nothing was read, since two empty configurations would also compare equal.
    ASSERT_EQ(fromList.taxRateGroups.size(), 1u);
    EXPECT_EQ(fromList, fromObject);

    // An empty list, broken JSON and an object without groups all return an empty result but do
    // not touch the environment, which keeps the last rates that could be read.
    for (const char *json : {"[]", "{not json", R"({"taxRateGroups":[]})"}) {
        SCOPED_TRACE(json);
        seedTaxRates(uidFolder, "KVTS0001", json);
        EXPECT_TRUE(env()->findTaxConfig().taxRateGroups.empty());
        EXPECT_EQ(env()->currentEnv().taxConfig, fromList);
    }
}

TEST_F(EnvServiceTest, ReceiptLanguageFromAcceptLanguage)
{
    const QString uidFolder = insertCard();
    // The env file exists but is still empty, so there is no list of supported languages to choose
    // from.
    EXPECT_THROW((void)env()->findSupportedLocale(std::nullopt), StateError); // no parameters yet
    seedEnvParameters(uidFolder, "KVTS0001");
    struct Case { std::optional<std::string> header; std::string expected; };
    // The header is split at semicolons and the first supported entry wins: "de-DE; en-US" passes
    // over de-DE and gives en-US. A comma does not separate entries, so "en-US,de-DE" matches no
    // language as a whole and falls back to the default, as do an absent and an empty header.
    for (const Case &c : std::vector<Case>{{std::nullopt, "sr-Cyrl-RS"},
                                           {"", "sr-Cyrl-RS"},
                                           {"de-DE", "sr-Cyrl-RS"},
                                           {"en-US", "en-US"},
                                           {"de-DE; en-US", "en-US"},
                                           {"en-US,de-DE", "sr-Cyrl-RS"}}) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        EXPECT_EQ(env()->findSupportedLocale(c.header), c.expected);
    }
    EXPECT_EQ(env()->readEnvParameters().environmentName, "Sandbox");
}

// The parameters and rates are kept between invoices: whoever rewrites the files, by a
// renamed temporary file or in place, the next look sees the new text, and a file gone or
// emptied closes the gate again.
TEST_F(EnvServiceTest, ParametersAndRatesFollowTheirFiles)
{
    const QString uidFolder = insertCard();
    seedEnvParameters(uidFolder, "KVTS0001");
    seedTaxRates(uidFolder, "KVTS0001", sampleRatesJson());
    env()->reset();
    insertCard("1234");
    ASSERT_EQ(env()->findTaxConfig().taxRateGroups.size(), 1u);
    EXPECT_NO_THROW(env()->validate());
    EXPECT_EQ(env()->findSupportedLocale("en-US"), "en-US");

    const QString envFile = *env()->findAppFile(ConfigFileType::env);
    const QString ratesFile = *env()->findAppFile(ConfigFileType::rates);
    // Starting from the parameters already in the file keeps the other fields intact; only the
    // language list changes.
    Json parameters = env()->readEnvParameters().toJson();
    parameters["supportedLanguages"] = Json::array({"sr-Latn-RS"});
    cardseed::writeEnvParameters(uidFolder, "KVTS0001", writeJson(parameters));
    // There is no reset between the write and this call, so the answer must come from the new
    // file. en-US is no longer in the list and the only language left is used.
    EXPECT_EQ(env()->findSupportedLocale("en-US"), "sr-Latn-RS");

    parameters["supportedLanguages"] = Json::array({"de-DE", "en-US"});
    writeFile(envFile, QByteArray::fromStdString(writeJson(parameters)));
    // Without a header the first language of the list is the default, here de-DE.
    EXPECT_EQ(env()->findSupportedLocale(std::nullopt), "de-DE");
    EXPECT_EQ(env()->readEnvParameters().supportedLanguages, (std::vector<std::string>{"de-DE", "en-US"}));

    // The rates loaded earlier are still in the environment, but the gate goes by the file, and an
    // empty one closes it.
    writeFile(ratesFile, "");
    EXPECT_FALSE(env()->isEnvInitialized());
    EXPECT_THROW(env()->validate(), ErrorResponse);
    writeFile(ratesFile, QByteArray::fromStdString(R"({"taxRateGroups":)" + sampleRatesJson() + "}"));
    // The gate opens again as soon as the file has content, here in the object form and before
    // findTaxConfig is called once more.
    EXPECT_NO_THROW(env()->validate());
    EXPECT_EQ(env()->findTaxConfig().taxRateGroups.size(), 1u);

    ASSERT_TRUE(QFile::remove(envFile));
    // The test requires a refusal when the file is gone but does not fix its type.
    EXPECT_ANY_THROW(env()->validate());
    EXPECT_ANY_THROW((void)env()->findSupportedLocale("en-US"));
}

TEST_F(EnvServiceTest, StoredFilesAndTheOutbox)
{
    // Without a card folder nothing happens.
    awaitTask(env()->saveToOutbox("X", Json::object()));
    // Without a card the outbox calls are quiet, with nothing saved and a count of zero, while
    // saving a configuration file is an error.
    EXPECT_EQ(awaitTask(env()->getOutboxCount()), 0);
    EXPECT_THROW(env()->saveContent(ConfigFileType::rates, Json::array()), GeneralException);

    const QString uidFolder = insertCard();
    const AuditPackage package{"aXY=", "a2V5", "cGF5", "KVTS0001-KVTS0001-1"};
    awaitTask(env()->saveToOutbox(package.invoiceNumber, package.toJson()));
    awaitTask(env()->saveToOutbox("KVTS0001-KVTS0001-2", AuditPackage{"aXY=", "a2V5", "cGF5", "KVTS0001-KVTS0001-2"}.toJson()));
    // Two strangers in the outbox: a 5-byte file that is not JSON, and a JSON file that is no
    // complete package.
    writeFile(uidFolder + u"/outbox/notes.txt"_s, "12345");
    writeFile(uidFolder + u"/outbox/broken.json"_s, R"({"key":"a2V5"})");

    // The count goes by the .json ending alone: two packages and broken.json make 3, and notes.txt
    // is left out.
    EXPECT_EQ(awaitTask(env()->getOutboxCount()), 3);
    // One package's size is doubled because the two differ only in the last digit of their number
    // and are equally long.
    const std::int64_t jsonSizes = QFileInfo(uidFolder + u"/outbox/KVTS0001-KVTS0001-1.json"_s).size() * 2
                                   + QFileInfo(uidFolder + u"/outbox/broken.json"_s).size();
    // Unlike the count, the size includes every file in the folder, hence the 5 bytes of
    // notes.txt.
    EXPECT_EQ(awaitTask(env()->getOutboxSize()), jsonSizes + 5);
    // Reading the packages also tidies up: a file that cannot be turned into a package is moved to
    // the bad folder, so the count is lower afterwards.
    const std::vector<AuditPackage> packages = awaitTask(env()->getOutboxAuditPackages());
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0], package);
    // The one without "iv" is set aside, whole, and counts no more.
    EXPECT_EQ(readFile(uidFolder + u"/bad/broken.json"_s).toStdString(), R"({"key":"a2V5"})");
    EXPECT_EQ(awaitTask(env()->getOutboxCount()), 2);

    awaitTask(env()->moveToTrash("KVTS0001-KVTS0001-1"));
    awaitTask(env()->moveToBad("KVTS0001-KVTS0001-2"));
    EXPECT_EQ(readFile(uidFolder + u"/trash/KVTS0001-KVTS0001-1.json"_s).toStdString(), writeJson(package.toJson()));
    EXPECT_TRUE(QFileInfo::exists(uidFolder + u"/bad/KVTS0001-KVTS0001-2.json"_s));
    // Both packages have left the outbox. notes.txt is still there but does not count.
    EXPECT_EQ(awaitTask(env()->getOutboxCount()), 0);

    // Ids that are not plain names never become paths.
    for (const char *id : {"../escape", "a/b", "", "x.json", "..", "a b"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(awaitTask(env()->saveToResponse(id, Json::object())), GeneralException);
    }
    // From the response folder, "../escape" would have ended up here, directly in the card folder.
    EXPECT_FALSE(QFileInfo::exists(uidFolder + u"/escape.json"_s));

    env()->saveContent(ConfigFileType::rates, parseJson(sampleRatesJson()));
    env()->saveContent(ConfigFileType::config, Json("plain text"));
    // saveContent returns nothing to wait for, so the event loop runs until the later of the two
    // files has text, for at most five seconds. The rates file, saved first, is expected to be
    // complete by then.
    test::processEventsUntil([&] { return !readFile(uidFolder + u"/KVTS0001.config"_s).isEmpty(); },
                             std::chrono::seconds(5));
    EXPECT_EQ(readFile(uidFolder + u"/KVTS0001.rates.json"_s).toStdString(), writeJson(parseJson(sampleRatesJson())));
    // A JSON string is written as plain text, without quotes; other values are written as JSON.
    EXPECT_EQ(readFile(uidFolder + u"/KVTS0001.config"_s), u"plain text"_s);

    awaitTask(env()->saveProofOfAuditResponse("proof"));
    EXPECT_EQ(readFile(uidFolder + u"/KVTS0001.poa"_s), u"proof"_s);
}

TEST_F(EnvServiceTest, TheOutboxListingHoldsThePackageFilesInNameOrderAsTheFolderSortsThem)
{
    const QString uidFolder = insertCard();
    const QString outbox = uidFolder + u"/outbox"_s;
    // The names probe the edges of the listing: 10 against 2, which sort as text and not as
    // numbers, two names differing only in case, a hidden file, a letter outside ASCII, and two
    // names without the .json ending.
    for (const QString &name : {u"KVTS0001-KVTS0001-10.json"_s, u"KVTS0001-KVTS0001-2.json"_s, u"b.json"_s,
                                u"B.json"_s, u".hidden.json"_s, u"notes.txt"_s, u"json"_s, u"\u010dek.json"_s})
        writeFile(outbox + u"/"_s + name, "{}");
    ASSERT_TRUE(QDir().mkpath(outbox + u"/folder.json"_s));

    // Qt's own listing serves as the reference, so the test does not spell out the sort order. Six
    // names remain: notes.txt and "json" lack the ending, and folder.json is a directory.
    const QStringList expected = QDir(outbox).entryList({u"*.json"_s}, QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_EQ(expected.size(), 6);
    const OutboxListing listing = OutboxReader::listPackageFiles(uidFolder);
    EXPECT_EQ(listing.names(0, listing.size()), expected);
    EXPECT_EQ(OutboxListing::countIn(outbox), 6);
    EXPECT_EQ(awaitTask(env()->getOutboxCount()), 6);

    struct Case { qsizetype from; qsizetype count; QStringList names; };
    // A range past the end is cut off: from 4 with a count of 16 gives the last two names, and
    // from 6, one past the last index, gives none.
    for (const Case &c : std::vector<Case>{{0, 2, expected.mid(0, 2)},
                                           {4, 16, expected.mid(4)},
                                           {6, 16, {}},
                                           {2, 0, {}}}) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(listing.names(c.from, c.count), c.names);
    }
    // A missing outbox counts as an empty one and is no error.
    EXPECT_TRUE(OutboxListing::of(uidFolder + u"/none"_s).isEmpty());
    EXPECT_EQ(OutboxListing::countIn(uidFolder + u"/none"_s), 0);
}

TEST_F(EnvServiceTest, APackageNeverTakesThePlaceOfAnotherInvoicesWhileAStoredInvoiceFollowsItsRequestId)
{
    const QString uidFolder = insertCard();
    // The two packages carry the same invoice number and differ only in their first field, so the
    // conflict lies in the content alone.
    const Json first = AuditPackage{"aXY=", "a2V5", "cGF5", "KVTS0001-KVTS0001-7"}.toJson();
    const Json other = AuditPackage{"b2I=", "a2V5", "cGF5", "KVTS0001-KVTS0001-7"}.toJson();
    const QString package = uidFolder + u"/outbox/KVTS0001-KVTS0001-7.json"_s;
    CardFolder::writeDataFile(uidFolder, DataType::outbox, "KVTS0001-KVTS0001-7", first);
    // The same content again (a write repeated) is no conflict.
    EXPECT_NO_THROW(CardFolder::writeDataFile(uidFolder, DataType::outbox, "KVTS0001-KVTS0001-7", first));
    // Another content under a taken number is refused, and the first package stays as it was.
    EXPECT_THROW(CardFolder::writeDataFile(uidFolder, DataType::outbox, "KVTS0001-KVTS0001-7", other), NameTakenError);
    EXPECT_EQ(readFile(package).toStdString(), writeJson(first));
    // Hidden files are listed too, so a temporary file with a leading dot would also show up after
    // the refused write.
    EXPECT_EQ(QDir(uidFolder + u"/outbox"_s).entryList(QDir::Files | QDir::Hidden), QStringList{u"KVTS0001-KVTS0001-7.json"_s})
        << "no temporary file stays behind";

    // A later invoice of the same request id takes the stored invoice's place.
    CardFolder::writeDataFile(uidFolder, DataType::response, "Till-7", first);
    // The two folders follow different rules: an outbox package is never overwritten with other
    // content, since it belongs to one invoice number, while a response belongs to a request id
    // that the client may use again.
    CardFolder::writeDataFile(uidFolder, DataType::response, "Till-7", other);
    EXPECT_EQ(readFile(uidFolder + u"/response/Till-7.json"_s).toStdString(), writeJson(other));
}
