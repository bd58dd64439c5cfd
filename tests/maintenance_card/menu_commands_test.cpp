// "Install commands" from a file, run through the back-end command batch against the virtual card
// and the fake back end: each command's own outcome reaches the dialog.
#include "maintenance/given_path_picker.h"
#include "maintenance/recording_dialogs.h"
#include "taxcore/backend_card_fixture.h"

#include "app/maintenance/my_app_bar_model.h"
#include "card_seed.h"

#include <QTemporaryDir>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

class MenuCommandsTest : public test::BackendCardTest
{
};

const std::string timeId = "0a1b2c3d-0000-4000-8000-0000000000a1";
const std::string ratesId = "0a1b2c3d-0000-4000-8000-0000000000a2";
const std::string directiveId = "0a1b2c3d-0000-4000-8000-0000000000a3";

} // namespace

// One failing command must not stop or hide the others. The first two take effect, the third is
// refused by the card, and the dialog, the reports to the back end and the stored rates file each
// have to show that.
TEST_F(MenuCommandsTest, ADirectiveTheCardRefusesIsNamedInTheResult)
{
    const QString folder = configureCard();
    setUpToken();
    acceptReports({timeId, ratesId, directiveId});
    // The card refuses the forwarded directive (FORWARD DIRECTIVE, INS 40).
    for (int slot = 0; slot < 2; ++slot)
        harness().card(slot).scriptStatus(0x40, 0x6A80);

    QTemporaryDir files;
    const QString path = files.path() + u"/ABCD1234.commands"_s;
    {
        // The inner block closes the file before the menu command reads it, so that the content is
        // no longer held in the write buffer.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Time server, tax rates and directive, in that order. Only the last is forwarded to the
        // card in a way that meets the scripted refusal.
        file.write(QByteArray::fromStdString(writeJson(Json::array({
            Json{{"commandId", timeId}, {"type", 1}, {"payload", "udp://time.test:123"}},
            Json{{"commandId", ratesId}, {"type", 0}, {"payload", cardseed::sampleRatesJson()}},
            Json{{"commandId", directiveId}, {"type", 8}, {"payload", "directive-payload"}},
        }))));
    }
    auto dialogs = std::make_shared<test::RecordingDialogs>();
    MyAppBarModel model;    // the program's own actions: the registry's TaxCoreService
    model.setDialogs(dialogs);
    model.setPicker(std::make_shared<test::GivenPathPicker>(path));

    awaitTask(model.run(MyAppBarModel::MenuAction::installCommands), timeout);
    // Two of the three commands succeeded, yet the title is "Error" because one failed. The failed
    // one is listed by its type's name and its id.
    EXPECT_EQ(dialogs->lastText(), u"text: Error | Successfully imported 2 commands\n\nFailed commands:\n"
                                   u"forwardSecureElementDirective "_s + QString::fromStdString(directiveId))
        << dialogs->lastText().toStdString();

    std::vector<std::pair<std::string, std::string>> reports;
    // The last segment of each URL is the command's id and the body is the reported outcome. A
    // request without a body would appear as an empty string and fail the comparison.
    for (const test::FakeBackend::Request &request : backend.requests())
        reports.emplace_back(request.url.substr(request.url.rfind('/') + 1), request.body.value_or(""));
    const std::vector<std::pair<std::string, std::string>> expected{
        {timeId, "true"}, {ratesId, "true"}, {directiveId, "false"}};
    // Compares the whole list, so a missing report, an extra request or a different order fails
    // too. The refused directive is reported as "false", not left out.
    EXPECT_EQ(reports, expected);
    // The sample is parsed and written again, so that differences in spacing between it and the
    // stored file don't matter.
    EXPECT_EQ(test::FiscalTest::readFile(cardFile(folder, ".rates.json")).toStdString(),
              writeJson(parseJson(cardseed::sampleRatesJson())));
}
