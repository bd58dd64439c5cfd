/*
 * Keeps the flags behind the Home tab's service tiles current and builds the tiles and their
 * sheets from them. Link changes, app-state changes and a timer start checks as detached
 * coroutines, which ask the services, write the flags back and emit tilesChanged, so that tiles()
 * derives icons and statuses afresh. The coroutines are static and hold QPointers to the model and
 * the services, because either may be destroyed during an await, and they test the pointers before
 * using them. Taps build a sheet either at once from stored flags or after look-ups of their own,
 * and hand it out through sheetRequested.
 */
#include "app/services_status_model.h"

#include "app/home_services.h"
#include "app/sheet.h"
#include "data/app_state_manager.h"
#include "services/system/dialog_service.h"
#include "services/time_service.h"
#include "utils/detached_task.h"
#include "utils/logger.h"

using namespace Qt::StringLiterals;

namespace korvena {

ServicesStatusModel::ServicesStatusModel(QObject *parent) : ServicesStatusModel(nullptr, true, parent) {}

// A null `services` selects HomeServices::current(). Without followAppState the state stays at its
// defaults until setState() is called from outside.
ServicesStatusModel::ServicesStatusModel(HomeServices *services, bool followAppState, QObject *parent)
    : QObject(parent), m_services(services)
{
    connect(&m_languageChange, &LanguageChangeWatch::languageChanged, this, &ServicesStatusModel::tilesChanged);
    HomeServices &seam = this->services();
    // Read once here because linksChanged reports only later changes.
    m_links = seam.currentLinks();
    connect(&seam, &HomeServices::linksChanged, this, &ServicesStatusModel::onLinks);
    connect(&seam, &HomeServices::debugModeChanged, this, [this] {
        checkConnectivity();
        checkAudit();
    });
    connect(&seam, &HomeServices::auditRunningStateChanged, this, &ServicesStatusModel::checkAudit);
    connect(&m_auditTimer, &Timer::timeout, this, &ServicesStatusModel::checkAudit);
    m_auditTimer.start(auditCheckInterval);
    // The first state is assigned directly instead of through setState(), which would start checks
    // that startChecks() starts anyway.
    if (followAppState) {
        m_state = AppStateManager::instance().state();
        m_stateSubscription = AppStateManager::instance().stateStream().listen(
            this, [this](const AppState &state) { setState(state); });
    }
    // Comes last because the checks read m_state: checkHttp() looks at the server flag and
    // runTimeCheck() at the card flag.
    startChecks();
}

HomeServices &ServicesStatusModel::services() const
{
    // The QPointer turns null when the given object is destroyed, so the fallback also applies
    // from then on.
    return m_services ? *m_services : HomeServices::current();
}

void ServicesStatusModel::startChecks()
{
    checkConnectivity();
    checkHttp();
    checkTime();
    checkAudit();
}

void ServicesStatusModel::setState(const AppState &state)
{
    // The new state is stored before any check starts, since the checks read m_state; the old one
    // is kept only for comparison. If the server starts while the card stays as it was, the HTTP
    // and audit checks run and the time check does not.
    const AppState previous = std::exchange(m_state, state);
    const bool serverChanged = previous.isServerRunning != state.isServerRunning;
    const bool cardChanged = previous.isCardPresent != state.isCardPresent;
    if (serverChanged || cardChanged)
        Q_EMIT tilesChanged();
    if (serverChanged)
        checkHttp();
    if (serverChanged || cardChanged)
        checkAudit();
    // The time service lives with the card session, so the tile looks again when a card comes or goes.
    if (cardChanged)
        checkTime();
}

void ServicesStatusModel::onLinks(const ConnectionKinds &kinds)
{
    m_links = kinds;
    Q_EMIT tilesChanged();
    // With the link down no probe is needed: the tile's status and icon test isLinkUp() before
    // m_hasInternet, so an old value of that flag does not show there.
    if (isLinkUp())
        checkConnectivity();
    checkHttp();
    checkAudit();
}

bool ServicesStatusModel::isLinkUp() const
{
    // An empty set and one containing `none` both count as down, even if another kind is listed
    // beside `none`.
    return !m_links.isEmpty() && !m_links.contains(ConnectionKind::none);
}

QString ServicesStatusModel::connectivityStatus() const
{
    // Internet outranks the local network: both give "active", the local network alone gives
    // "warning", and a link with neither falls through to "inactive".
    if (isLinkUp() && m_hasInternet)
        return u"active"_s;
    if (isLinkUp() && m_hasLocalNetwork)
        return u"warning"_s;
    return u"inactive"_s;
}

QString ServicesStatusModel::connectivityIcon() const
{
    if (!isLinkUp())
        return u"wifi_off"_s;
    // The first matching kind wins when several links are up. Wi-Fi together with mobile but
    // without internet gives "wifi_error"; a VPN or Bluetooth link alone reaches "network_check".
    if (m_links.contains(ConnectionKind::wifi))
        return m_hasInternet ? u"wifi"_s : u"wifi_error"_s;
    if (m_links.contains(ConnectionKind::mobile))
        return m_hasInternet ? u"cellular"_s : u"cellular_no_internet"_s;
    if (m_links.contains(ConnectionKind::ethernet))
        return u"cable"_s;
    return u"network_check"_s;
}

QString ServicesStatusModel::httpStatus() const
{
    if (!m_state.isServerRunning)
        return u"inactive"_s;
    // A running server is never "inactive": lacking either an address or internet lowers it to
    // "warning".
    return m_httpHasAddress && m_httpHasInternet ? u"active"_s : u"warning"_s;
}

bool ServicesStatusModel::isTimeActive() const
{
    return m_state.isServerRunning && m_timeInitialized && m_timeSynced;
}

QVariantList ServicesStatusModel::tiles() const
{
    const auto make = [](const QString &key, const QString &icon, const QString &status) {
        return QVariantMap{{u"key"_s, key}, {u"icon"_s, icon}, {u"status"_s, status}};
    };
    // The order here is the display order. The time tile has no "warning" state and the audit tile
    // no "inactive" one.
    return {make(u"connectivity"_s, connectivityIcon(), connectivityStatus()),
            make(u"http"_s, u"http"_s, httpStatus()),
            make(u"time"_s, u"timer"_s, isTimeActive() ? u"active"_s : u"inactive"_s),
            make(u"audit"_s, u"cloud_sync"_s, m_auditReady ? u"active"_s : u"warning"_s)};
}

// Builds the whole list and searches it, so the result matches tiles(); an unknown key gives an
// empty map.
QVariantMap ServicesStatusModel::tile(const QString &key) const
{
    const QVariantList all = tiles();
    for (const QVariant &t : all) {
        if (t.toMap().value(u"key"_s).toString() == key)
            return t.toMap();
    }
    return {};
}

bool ServicesStatusModel::isOffsetSynced(std::optional<std::int64_t> offsetMicroseconds)
{
    // No measured offset counts as not synced. The absolute value makes the bound apply equally to
    // a clock that is ahead or behind.
    return offsetMicroseconds && std::abs(*offsetMicroseconds) <= TimeService::maxOffsetMicroseconds;
}

QString ServicesStatusModel::connectionTypeText(const ConnectionKinds &kinds)
{
    if (kinds.isEmpty() || kinds.contains(ConnectionKind::none))
        return tr("Not Connected");
    QStringList names;
    // Names follow the iteration order of `kinds`: Wi-Fi followed by VPN reads "Wi-Fi, VPN".
    // Technical names stay untranslated.
    for (const ConnectionKind kind : kinds) {
        switch (kind) {
        case ConnectionKind::bluetooth: names.append(u"Bluetooth"_s); break;
        case ConnectionKind::wifi: names.append(u"Wi-Fi"_s); break;
        case ConnectionKind::ethernet: names.append(u"Ethernet"_s); break;
        case ConnectionKind::vpn: names.append(u"VPN"_s); break;
        case ConnectionKind::mobile: names.append(tr("Mobile Data")); break;
        case ConnectionKind::other: names.append(tr("Other")); break;
        case ConnectionKind::none: break;
        }
    }
    return names.join(u", "_s);
}

QString ServicesStatusModel::auditSyncResultText(int delivered, int failed)
{
    // Only two zeros mean that nothing was tried; 0 delivered and 2 failed reads "0 synced, 2
    // failed".
    if (delivered == 0 && failed == 0)
        return tr("No sync attempts");
    return tr("%1 synced, %2 failed").arg(delivered).arg(failed);
}

QString ServicesStatusModel::pendingInvoicesText(int count)
{
    if (count == 0)
        return tr("All invoices synced");
    // Passing the count to tr() fills in %n and lets the translation choose the plural form, which
    // Serbian needs.
    return tr("%n invoice(s) waiting to sync", nullptr, count);
}

// Connectivity tile.

void ServicesStatusModel::checkConnectivity()
{
    startDetached(runConnectivityCheck(this, &services()), "ConnectivityIndicator.check");
}

QCoro::Task<> ServicesStatusModel::runConnectivityCheck(QPointer<ServicesStatusModel> self,
                                                        QPointer<HomeServices> services)
{
    if (!services)
        co_return;
    // Both answers are collected in locals and stored together after the last await, so the tile
    // never mixes a new internet flag with an old local network flag.
    const bool internet = co_await services->hasInternetConnection();
    if (!services)
        co_return;
    const bool local = co_await services->hasLocalNetworkConnection();
    if (!self)
        co_return;
    self->m_hasInternet = internet;
    self->m_hasLocalNetwork = local;
    Q_EMIT self->tilesChanged();
}

// HTTP server tile.

void ServicesStatusModel::checkHttp()
{
    // A stopped server needs no look-up. A check still under way may overwrite these flags later,
    // but httpStatus() tests isServerRunning first and stays "inactive".
    if (!m_state.isServerRunning) {
        m_httpHasAddress = true;
        m_httpHasInternet = false;
        Q_EMIT tilesChanged();
        return;
    }
    startDetached(runHttpCheck(this, &services()), "HttpServiceIndicator.check");
}

QCoro::Task<> ServicesStatusModel::runHttpCheck(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services)
{
    bool hasAddress = false;
    bool hasInternet = false;
    try {
        if (services) {
            const QString address = co_await services->getLocalIpAddress();
            // The look-up may answer with one of these two texts in place of an address, so they
            // must not count as one.
            hasAddress = address != u"Unknown"_s && address != u"Error"_s;
        }
        if (services)
            hasInternet = co_await services->hasInternetConnection();
    } catch (...) {
        // Both are cleared even if the address was found before the failure, which makes a running
        // server show "warning".
        hasAddress = hasInternet = false;
    }
    if (!self)
        co_return;
    self->m_httpHasAddress = hasAddress;
    self->m_httpHasInternet = hasInternet;
    Q_EMIT self->tilesChanged();
}

// Time tile.

void ServicesStatusModel::checkTime()
{
    startDetached(runTimeCheck(this, &services()), "TimeSyncIndicator.check");
}

QCoro::Task<> ServicesStatusModel::runTimeCheck(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services)
{
    // Looked up for this check only: a restart's new service is the one asked next time.
    const std::shared_ptr<TimeService> time = services ? services->timeService() : nullptr;
    if (!self)
        co_return;
    // Without a time service both flags are cleared, so no result of an earlier service keeps the
    // tile active.
    if (!time) {
        self->m_timeSynced = self->m_timeInitialized = false;
        Q_EMIT self->tilesChanged();
        co_return;
    }
    // The time service belongs to the card session (started with the card's initialisation,
    // stopped at its removal), so the tile starts it only while a card is present; started
    // without a card it would let the next card's gate answer from a measurement that no card
    // session asked for, and a failed start would leave that session without its hourly sync.
    if (!time->isInitialized() && self->m_state.isCardPresent) {
        co_await time->initialize();
        if (!self)
            co_return;
    }
    // The offset already known is published first, so the tile does not wait for the network sync
    // below.
    self->m_timeSynced = isOffsetSynced(time->offset());
    self->m_timeInitialized = time->isInitialized();
    Q_EMIT self->tilesChanged();
    // A sync is worth asking for only when the service is initialized and its offset is missing or
    // too large.
    if (self->m_timeSynced || !self->m_timeInitialized)
        co_return;
    try {
        co_await time->syncTime();
    } catch (...) {
        // Stays not synced; the sheet shows the service's message.
    }
    if (!self)
        co_return;
    // Read again even after a failed sync; m_timeInitialized keeps the value stored above.
    self->m_timeSynced = isOffsetSynced(time->offset());
    Q_EMIT self->tilesChanged();
}

// Audit tile.

void ServicesStatusModel::checkAudit()
{
    startDetached(runAuditCheck(this, &services()), "AuditServiceIndicator.check");
}

QCoro::Task<> ServicesStatusModel::runAuditCheck(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services)
{
    bool ready = false;
    try {
        if (services)
            ready = co_await services->hasValidToken();
    } catch (...) {
        ready = false; // an unreadable token is not ready
    }
    // This check also runs from the timer, so an unchanged answer is dropped to spare the view a
    // rebuild of the tiles.
    if (!self || self->m_auditReady == ready)
        co_return;
    self->m_auditReady = ready;
    Q_EMIT self->tilesChanged();
}

// Taps.

void ServicesStatusModel::tap(const QString &key)
{
    if (key == u"connectivity"_s) {
        // Copied before the refresh starts, because a detached coroutine can run at once and
        // change the flags. The sheet shows what was known at the tap; the refresh reaches only
        // the tile.
        const ConnectionKinds links = m_links;
        const bool linkUp = isLinkUp();
        const bool local = m_hasLocalNetwork;
        const bool internet = m_hasInternet;
        checkConnectivity();
        QString icon = u"network_check"_s;
        // Same precedence as the tile's icon, extended with Bluetooth and VPN. VPN comes last, so
        // VPN over Ethernet shows "cable".
        if (!linkUp)
            icon = u"wifi_off"_s;
        else if (links.contains(ConnectionKind::wifi))
            icon = u"wifi"_s;
        else if (links.contains(ConnectionKind::mobile))
            icon = u"cellular"_s;
        else if (links.contains(ConnectionKind::ethernet))
            icon = u"cable"_s;
        else if (links.contains(ConnectionKind::bluetooth))
            icon = u"bluetooth"_s;
        else if (links.contains(ConnectionKind::vpn))
            icon = u"key"_s;
        Sheet sheet(u"network_check"_s, tr("Network Status"));
        sheet.labelValue(icon, linkUp ? u"success"_s : u"error"_s, tr("Connection Type"), connectionTypeText(links));
        // The two lines agree in gender with their subjects in Serbian.
        sheet.labelValue(u"lan"_s, local ? u"success"_s : u"error"_s, tr("Local Network"),
                         local ? tr("Available", "local network") : tr("Unavailable", "local network"), false,
                         local ? u"success"_s : u"error"_s);
        sheet.labelValue(u"public"_s, internet ? u"success"_s : u"error"_s, u"Internet"_s,
                         internet ? tr("Available", "internet") : tr("Unavailable", "internet"), false,
                         internet ? u"success"_s : u"error"_s);
        Q_EMIT sheetRequested(sheet.toMap());
    } else if (key == u"http"_s) {
        openHttpSheet();
    } else if (key == u"time"_s) {
        const std::shared_ptr<TimeService> time = services().timeService();
        const QString message = time ? time->getTimeSyncStatusMessage() : QString();
        Sheet sheet(u"timer"_s, tr("Time Sync"));
        sheet.status(u"Status"_s, m_timeSynced, tr("Time synchronized"), tr("Time sync error"));
        if (!message.isEmpty())
            sheet.info(u"info"_s, u"primary"_s, message);
        // Started after the sheet is filled, so status and message both describe the moment of the
        // tap.
        checkTime();
        Q_EMIT sheetRequested(sheet.toMap());
    } else if (key == u"audit"_s) {
        openAuditSheet();
    }
}

void ServicesStatusModel::openHttpSheet()
{
    startDetached(runHttpTap(this, &services()), "HttpServiceIndicator.tap");
}

QCoro::Task<> ServicesStatusModel::runHttpTap(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services)
{
    if (!self || !services)
        co_return;
    // Copied before the awaits so that the whole sheet describes one server state, even if the
    // server stops during the look-ups.
    const bool running = self->m_state.isServerRunning;
    QString url;
    QString internalUrl;
    bool internet = false;
    bool local = false;
    if (running) {
        // The three look-ups run together; a failing one opens no sheet (the helper logs it).
        // Named tasks: g++ 12 loses the text of a task awaited as a temporary.
        QCoro::Task<QString> urlLookup = services->getServerUrl();
        QCoro::Task<bool> internetCheck = services->hasInternetConnection();
        QCoro::Task<bool> localCheck = services->hasLocalNetworkConnection();
        url = co_await std::move(urlLookup);
        internet = co_await std::move(internetCheck);
        local = co_await std::move(localCheck);
        if (!services)
            co_return;
        internalUrl = u"http://127.0.0.1:"_s + QString::number(services->serverPort());
    }
    if (!self)
        co_return;
    Sheet sheet(u"http"_s, tr("SDC Service"));
    sheet.status(u"Status"_s, running, tr("Running", "SDC service"), tr("Not Running", "SDC service"));
    // The line shows the widest reach available: the server URL with internet or a local network,
    // otherwise the loopback URL.
    if (!running)
        sheet.labelValue(u"link"_s, QString(), tr("Local URL"), tr("Service not running"));
    else if (internet)
        sheet.labelValue(u"link"_s, QString(), tr("Network URL"), url, true);
    else if (local)
        sheet.labelValue(u"link"_s, QString(), tr("LAN URL"), url, true);
    else
        sheet.labelValue(u"link"_s, QString(), tr("Local URL"), internalUrl, true);
    // Adds the loopback URL as a second line only when the first shows the server URL; with
    // neither network it is already there.
    if (running && (internet || local))
        sheet.labelValue(u"computer"_s, QString(), tr("Local URL"), internalUrl, true);
    Q_EMIT self->sheetRequested(sheet.toMap());
}

void ServicesStatusModel::openAuditSheet()
{
    startDetached(runAuditTap(this, &services()), "AuditServiceIndicator.tap");
}

QCoro::Task<> ServicesStatusModel::runAuditTap(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services)
{
    if (!services)
        co_return;
    int pending = 0;
    try {
        pending = co_await services->getOutboxCount();
    } catch (...) {
        pending = 0; // an unreadable outbox counts as empty
    }
    // The services are tested again because the sync counts below are read from them after the
    // await.
    if (!self || !services)
        co_return;
    const int delivered = services->lastSyncSuccessCount();
    const int failed = services->lastSyncFailureCount();
    // Taken from the latest audit check; the tap does not ask for the token again.
    const bool ready = self->m_auditReady;
    Sheet sheet(u"cloud_sync"_s, tr("Audit Service"));
    if (ready)
        sheet.labelValue(u"check_circle"_s, u"success"_s, u"Status"_s, tr("Running"));
    else
        sheet.labelValue(u"warning"_s, u"warning"_s, u"Status"_s, tr("Not Ready"));
    // Judged by failures alone, so "No sync attempts" also gets the "done" icon.
    sheet.labelValue(failed == 0 ? u"done"_s : u"error"_s, failed == 0 ? u"blueGrey"_s : u"warning"_s,
                     tr("Last Sync Result"), auditSyncResultText(delivered, failed));
    sheet.labelValue(pending == 0 ? u"check_circle"_s : u"pending"_s, pending == 0 ? u"success"_s : u"warning"_s,
                     tr("Pending Invoices"), pendingInvoicesText(pending));
    Q_EMIT self->sheetRequested(sheet.toMap());
}

} // namespace korvena
