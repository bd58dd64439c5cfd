#pragma once

#include "app/home_services.h"
#include "l10n/language_change_watch.h"

#include "data/app_state.h"
#include "services/system/connectivity_service.h"
#include "utils/stream.h"
#include "utils/timer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace korvena {



// The four service tiles of the Home tab (network, local server, time, audit): each keeps a
// small state refreshed from the services at fixed moments, a status by its rule, and the sheet
// it opens when tapped. Statuses are "active", "warning" or "inactive".
class ServicesStatusModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // One map per tile in display order: key, icon, status.
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY tilesChanged)

public:
    static constexpr std::chrono::seconds auditCheckInterval{30};

    explicit ServicesStatusModel(QObject *parent = nullptr);
    ServicesStatusModel(HomeServices *services, bool followAppState, QObject *parent = nullptr);

    [[nodiscard]] QVariantList tiles() const;
    [[nodiscard]] QVariantMap tile(const QString &key) const;
    void setState(const AppState &state);

    [[nodiscard]] static QString connectionTypeText(const ConnectionKinds &kinds);
    [[nodiscard]] static QString auditSyncResultText(int delivered, int failed);
    [[nodiscard]] static QString pendingInvoicesText(int count);
    // Network time within 30 minutes of the local clock, the bound included.
    [[nodiscard]] static bool isOffsetSynced(std::optional<std::int64_t> offsetMicroseconds);

    // A tap on a tile by its key: connectivity, http, time, audit.
    Q_INVOKABLE void tap(const QString &key);

Q_SIGNALS:
    void tilesChanged();
    void sheetRequested(const QVariantMap &sheet);

private:
    [[nodiscard]] HomeServices &services() const;
    [[nodiscard]] bool isLinkUp() const;
    [[nodiscard]] QString connectivityStatus() const;
    [[nodiscard]] QString connectivityIcon() const;
    [[nodiscard]] QString httpStatus() const;
    [[nodiscard]] bool isTimeActive() const;
    void onLinks(const ConnectionKinds &kinds);
    void startChecks();
    void checkConnectivity();
    void checkHttp();
    void checkTime();
    void checkAudit();
    void openHttpSheet();
    void openAuditSheet();

    static QCoro::Task<> runConnectivityCheck(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services);
    static QCoro::Task<> runHttpCheck(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services);
    static QCoro::Task<> runTimeCheck(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services);
    static QCoro::Task<> runAuditCheck(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services);
    static QCoro::Task<> runHttpTap(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services);
    static QCoro::Task<> runAuditTap(QPointer<ServicesStatusModel> self, QPointer<HomeServices> services);

    QPointer<HomeServices> m_services;
    AppState m_state;
    Subscription m_stateSubscription;
    LanguageChangeWatch m_languageChange;
    Timer m_auditTimer;

    ConnectionKinds m_links;
    bool m_hasInternet = false;          // connectivity tile
    bool m_hasLocalNetwork = false;
    bool m_httpHasAddress = true;         // HTTP tile
    bool m_httpHasInternet = false;
    bool m_timeSynced = false;            // time tile
    bool m_timeInitialized = false;
    bool m_auditReady = false;            // audit tile
};

} // namespace korvena
