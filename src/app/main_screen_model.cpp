/*
 * Starts the main screen's three actions as detached coroutines, so each slot returns to QML at
 * once while the work goes on.
 */
#include "app/main_screen_model.h"

#include "models/taxcore/status.h"
#include "server/background_service.h"
#include "services/taxcore/env_service.h"
#include "services/registry/service_locator.h"
#include "services/system/dialog_service.h"
#include "utils/detached_task.h"

namespace korvena {

namespace {

QCoro::Task<> showStatusSheet()
{
    // The sheet needs a complete record, so it opens only after the read has finished; a read that
    // throws leaves it unopened.
    const Status status = co_await serviceLocator().get<EnvService>()->readStatus();
    co_await DialogService::showStatusBottomSheet(status);
}

} // namespace

MainScreenModel::MainScreenModel(QObject *parent) : QObject(parent) {}

void MainScreenModel::showStatus()
{
    startDetached(showStatusSheet(), "MainScreen.handleShowStatus");
}

void MainScreenModel::exploreData()
{
    startDetached(DialogService::showExploreDataDialog(), "MainScreen.exploreData");
}

void MainScreenModel::startBackgroundRunner()
{
    startDetached(BackgroundService::run(), "HomeScreen.startBackgroundRunner");
}

} // namespace korvena
