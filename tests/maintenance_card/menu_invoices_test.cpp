// "Create test invoice", "Last device invoice" and "Last card invoice" from the maintenance menu,
// signed by the virtual card through the real pcscd.
#include "fiscal/configured_card_fixture.h"
#include "maintenance/recording_dialogs.h"

#include "app/maintenance/my_app_bar_model.h"
#include "services/taxcore/invoice_service.h"
#include "services/system/dialog_service.h"

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;
using korvena::test::processEventsUntil;
using Action = MyAppBarModel::MenuAction;

namespace {

class MenuInvoicesTest : public test::ConfiguredCardTest
{
};

} // namespace

TEST_F(MenuInvoicesTest, TestInvoiceThenTheLastInvoiceOfTheDeviceAndOfTheCard)
{
    configureCard();
    auto dialogs = std::make_shared<test::RecordingDialogs>();
    MyAppBarModel model;
    model.setDialogs(dialogs);
    // Replaces only service restarts, the online notice and command batches. None of these creates
    // or reads invoices, so the signing below still goes through the card.
    model.setActions(std::make_shared<test::FakeActions>());

    awaitTask(model.run(Action::previewLastInvoice), timeout);
    EXPECT_TRUE(dialogs->shown.isEmpty()) << "nothing stored yet: nothing shown";

    awaitTask(model.run(Action::createTestInvoice), timeout);
    EXPECT_TRUE(dialogs->shown.isEmpty()) << "a test invoice that succeeds shows no dialog";
    std::optional<Invoice> last;
    // The menu action may return before the invoice can be read back from storage, so the test
    // asks repeatedly until one appears or the timeout ends.
    ASSERT_TRUE(processEventsUntil(
        [&last] {
            last = awaitTask(InvoiceService::instance().getLastSignedInvoice());
            return last.has_value();
        },
        timeout));
    // A copy that serves as the reference for both previews, from the device and from the card.
    const Invoice stored = *last;

    awaitTask(model.run(Action::previewLastInvoice), timeout);
    ASSERT_EQ(dialogs->invoices.size(), 1u);
    // Refers into the recorder's vector, which the card invoice below extends. That may move the
    // elements, so this reference must not be used after the next menu action.
    const InvoiceResult &shown = dialogs->invoices[0];
    EXPECT_EQ(shown.invoiceNumber, stored.result.invoiceNumber);
    EXPECT_FALSE(shown.verificationUrl.empty()) << "the dialog draws its QR code";
    // The receipt's closing line is shown apart, below the QR code.
    const DialogService::ReceiptParts parts = DialogService::splitReceipt(QString::fromStdString(shown.journal));
    EXPECT_FALSE(parts.closingLine.isEmpty());
    // Splitting loses nothing: the body and the closing line, each followed by CR LF, give back
    // the exact journal.
    EXPECT_EQ(parts.body + u"\r\n"_s + parts.closingLine + u"\r\n"_s, QString::fromStdString(shown.journal));

    awaitTask(model.run(Action::readLastInvoiceFromCard), timeout);
    // Only the last three lines count, since the device preview has already added its own. The
    // progress title is empty, hence the two spaces, and the progress dialog must close before the
    // invoice appears.
    EXPECT_EQ(dialogs->shown.mid(dialogs->shown.size() - 3),
              (QStringList{u"progress:  | Reading from card..."_s, u"progress closed"_s,
                           u"card invoice: "_s + QString::fromStdString(stored.result.invoiceNumber)}));
}
