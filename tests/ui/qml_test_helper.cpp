/*
 * Gives QML tests a way to set up and trigger things that live on the C++ side. Quick calls act at
 * once on the state, the notification service or the dialog service. Longer ones start a detached
 * coroutine and return immediately; the test learns of their end from done() or from the
 * completedDialogs count. Since such a coroutine can outlast the helper, it holds the helper by
 * QPointer and checks it before reporting back.
 */
#include "qml_test_helper.h"

#include "data/app_state_manager.h"
#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_result.h"
#include "models/esdc/invoice_result_builder.h"
#include "models/esdc/journal.h"
#include "models/notification/notification_model.h"
#include "models/taxcore/status.h"
#include "services/card/card_reader_service.h"
#include "services/notification/notification_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_registry_events.h"
#include "services/registry/service_setup.h"
#include "services/system/dialog_service.h"
#include "utils/date_time.h"
#include "utils/detached_task.h"
#include "utils/json_writer.h"
#include "utils/secure_storage.h"

#include <QPointer>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace korvena::test {

namespace {

// Takes its arguments by value because the coroutine goes on after the caller's references have
// ended.
QCoro::Task<> writeLanguage(QString code, QPointer<QmlTestHelper> helper)
{
    // An empty code removes the key altogether, which is not the same as storing an empty
    // language.
    if (code.isEmpty())
        co_await SecureStorage::instance().clearValue(u"app_language"_s);
    else
        co_await SecureStorage::instance().storeValue(u"app_language"_s, code);
    // The helper may have been destroyed while the storage was working; the QPointer is then null
    // and no signal is sent.
    if (helper)
        Q_EMIT helper->done();
}

// The order matters: rebuilt() tells listeners to look up their services again, so the registry
// must already be refilled, and done() comes last so that a waiting test finds everything in
// place.
QCoro::Task<> rebuild(QPointer<QmlTestHelper> helper)
{
    co_await resetServiceLocator();
    setupServiceLocator();
    Q_EMIT ServiceRegistryEvents::instance().rebuilt();
    if (helper)
        Q_EMIT helper->done();
}

} // namespace

void QmlTestHelper::saveLanguage(const QString &code)
{
    startDetached(writeLanguage(code, this), "QmlTestHelper.saveLanguage");
}

void QmlTestHelper::setCardState(bool cardPresent, bool pinEntered)
{
    // Works on a copy of the present state, so fields other than the two flags are kept, and one
    // set publishes both together.
    AppState state = AppStateManager::instance().state();
    state.isCardPresent = cardPresent;
    state.isPinEntered = pinEntered;
    AppStateManager::instance().setAppState(state);
}

void QmlTestHelper::setActiveNotifications(int count)
{
    const std::shared_ptr<NotificationService> service = serviceLocator().get<NotificationService>();
    // Dismissing first makes the count absolute: asking for 3 and then for 2 leaves two, not five.
    service->dismissAll();
    // One status notification per type: up to eight at once.
    static const NotificationType types[] = {
        NotificationType::smartCardNotConfigured, NotificationType::enterPinRequired, NotificationType::readyToSign,
        NotificationType::smartCardMissing,       NotificationType::auditTransferInProgress,
        NotificationType::firmwareUpdateInProgress, NotificationType::commandInProgress, NotificationType::timeForAudit};
    // The second condition keeps the index inside the array: a count of 10 raises eight, and 0 or
    // less raises none.
    for (int i = 0; i < count && i < 8; ++i)
        service->showStatusNotification(u"Test notification %1"_s.arg(i), types[i]);
}

void QmlTestHelper::showTextDialog(const QString &message, const QString &title)
{
    QPointer<QmlTestHelper> self(this);
    // The lambda captures nothing and takes parameters instead. Parameters are copied into the
    // coroutine, while captures would vanish with the temporary lambda at the first suspension.
    startDetached([](QString m, QString t, QPointer<QmlTestHelper> helper) -> QCoro::Task<> {
        co_await DialogService::showTextDialog(m, t);
        if (helper)
            helper->countCompleted();
    }(message, title, self), "QmlTestHelper.showTextDialog");
}

void QmlTestHelper::showStatusSheet(const QVariantMap &fields)
{
    StatusBuilder builder;
    // Make and model are set only when "make" is true, so a test can also show a status without
    // them.
    if (fields.value(u"make"_s).toBool())
        builder.make().model();
    builder.protocolVersion().hardwareVersion().softwareVersion();
    // A key missing from the map gives an empty QVariant, which turns into "" or false here. These
    // fields are therefore set even when the test leaves them out.
    builder.withSecureElementVersion(fields.value(u"secureElementVersion"_s).toString().toStdString())
        .withSdcDateTime(fields.value(u"sdcDateTime"_s).toString().toStdString())
        .withDeviceSerialNumber(fields.value(u"deviceSerialNumber"_s).toString().toStdString())
        .withUid(fields.value(u"uid"_s).toString().toStdString())
        .withIsPinRequired(fields.value(u"isPinRequired"_s).toBool())
        .withAuditRequired(fields.value(u"auditRequired"_s).toBool())
        .withLastInvoiceNumber(fields.value(u"lastInvoiceNumber"_s).toString().toStdString())
        .withTaxCoreApi(fields.value(u"taxCoreApi"_s).toString().toStdString());
    std::vector<int> gsc;
    const QVariantList gscList = fields.value(u"gsc"_s).toList();
    for (const QVariant &code : gscList)
        gsc.push_back(code.toInt());
    // Set even when the map has no "gsc"; the list is then empty. The same holds for "mssc" below.
    builder.withGsc(gsc);
    std::vector<std::string> mssc;
    const QStringList msscList = fields.value(u"mssc"_s).toStringList();
    for (const QString &code : msscList)
        mssc.push_back(code.toStdString());
    builder.withMssc(mssc);
    const Status status = builder.build();
    QPointer<QmlTestHelper> self(this);
    startDetached([](Status s, QPointer<QmlTestHelper> helper) -> QCoro::Task<> {
        co_await DialogService::showStatusBottomSheet(s);
        if (helper)
            helper->countCompleted();
    }(status, self), "QmlTestHelper.showStatusSheet");
}

void QmlTestHelper::showInvoiceDialog(const QString &kind, const QVariantMap &fields)
{
    // Only these four fields come from the test; the others keep the defaults of InvoiceResult.
    InvoiceResult result;
    result.invoiceNumber = fields.value(u"invoiceNumber"_s).toString().toStdString();
    result.invoiceCounter = fields.value(u"invoiceCounter"_s).toString().toStdString();
    result.verificationUrl = fields.value(u"verificationUrl"_s).toString().toStdString();
    result.journal = fields.value(u"journal"_s).toString().toStdString();
    QPointer<QmlTestHelper> self(this);
    startDetached([](QString k, InvoiceResult r, QPointer<QmlTestHelper> helper) -> QCoro::Task<> {
        // Only "cardInvoice" selects the card dialog; any other kind, a misspelt one too, opens
        // the invoice result dialog.
        if (k == u"cardInvoice"_s)
            co_await DialogService::showCardInvoiceDialog(r);
        else
            co_await DialogService::showInvoiceResultDialog(r);
        if (helper)
            helper->countCompleted();
    }(kind, result, self), "QmlTestHelper.showInvoiceDialog");
}

QString QmlTestHelper::realReceipt()
{
    // The amounts have to agree by hand: 2 x 55.01 = 110.02, 6 x 79.99 = 479.94 and 1 x 89.99 add
    // up to 679.95, which is also the payment and the builder's total below.
    const InvoiceRequest request = InvoiceRequest::fromJson(parseJson(
        R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Ana",)"
        R"("items":[{"name":"Cookies","labels":["A"],"quantity":2.0,"unitPrice":55.01,"totalAmount":110.02},)"
        R"({"name":"Mineral water 1.5 l","labels":["A"],"quantity":6.0,"unitPrice":79.99,"totalAmount":479.94},)"
        R"({"name":"Bread","labels":["A"],"quantity":1.0,"unitPrice":89.99,"totalAmount":89.99}],)"
        R"("payment":[{"amount":679.95,"paymentType":"Cash"}]})"));
    InvoiceResultBuilder builder;
    builder.tin = "100000001";
    builder.businessName = "Test shop d.o.o.";
    builder.locationName = "Shop 1";
    builder.address = "Main street 1";
    builder.district = "Centre";
    // A fixed time keeps the receipt text the same on every run.
    builder.sdcDateTime = DateTime::fromFields({2026, 12, 16, 9, 30, 0, 0, 0}, false);
    builder.invoiceCounter = "12/12NP";
    builder.invoiceNumber = "KVTS0001-KVTS0001-12";
    builder.totalAmount = 679.95;
    TaxItem tax;
    tax.label = "A";
    tax.rate = 20.0;
    // The tax is contained in the total: 679.95 x 20 / 120 = 113.325, rounded to 113.33. Change it
    // together with the items.
    tax.amount = 113.33;
    tax.categoryType = 0;
    tax.categoryName = "VAT";
    builder.taxItems = std::vector<TaxItem>{tax};
    return QString::fromStdString(InvoiceResultBuilderMethods::createJournal(builder, request));
}

QString QmlTestHelper::scanQrCode(QQuickItem *item)
{
    // An item outside a window has no pixels to grab, so the answer is the same "" as for an
    // unreadable code.
    if (!item || !item->window())
        return {};
    // Item geometry is in logical units but the grabbed image is in device pixels. At a ratio of
    // 1.5, an item at x = 10 with width 100 is cut out from pixel 15 with width 150.
    const qreal ratio = item->window()->effectiveDevicePixelRatio();
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QImage window = item->window()->grabWindow();
    const QRect pixels(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                       qRound(area.height() * ratio));
    // The folder and the image are deleted on return, so the scanner must have finished reading by
    // then.
    QTemporaryDir folder;
    const QString file = folder.filePath(u"qr.png"_s);
    if (!window.copy(pixels).save(file))
        return {};
    QProcess scanner;
    scanner.start(u"zbarimg"_s, {u"--quiet"_s, u"--raw"_s, file});
    // This also returns false when zbarimg cannot be started, so a machine without it gives "" as
    // well. The call blocks the thread for up to 60 s.
    if (!scanner.waitForFinished(60000))
        return {};
    // Trimming removes the line end that the scanner prints after the code.
    return QString::fromUtf8(scanner.readAllStandardOutput()).trimmed();
}

void QmlTestHelper::showSnackBar(const QString &text)
{
    DialogService::showSnackBar(text);
}

bool QmlTestHelper::isCardReaderStarted()
{
    return serviceLocator().get<CardReaderService>()->isStarted();
}

void QmlTestHelper::rebuildRegistry()
{
    // Returns before the registry is rebuilt, so wait for done(). saveLanguage() uses the same
    // signal: don't let the two overlap.
    startDetached(rebuild(this), "QmlTestHelper.rebuildRegistry");
}

} // namespace korvena::test
