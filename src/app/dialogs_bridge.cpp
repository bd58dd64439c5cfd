/*
 * Passes dialog requests from QML on to DialogService; the text and explore-data dialogs are tasks
 * started detached, so the QML call gets no result back and the label names each task.
 */
#include "app/dialogs_bridge.h"

#include "services/system/dialog_service.h"
#include "utils/detached_task.h"

namespace korvena {

DialogsBridge::DialogsBridge(QObject *parent) : QObject(parent) {}

void DialogsBridge::showSnackBar(const QString &text)
{
    DialogService::showSnackBar(text);
}

void DialogsBridge::showTextDialog(const QString &message, const QString &title)
{
    startDetached(DialogService::showTextDialog(message, title), "DialogService.showTextDialog");
}

void DialogsBridge::showExploreDataDialog()
{
    startDetached(DialogService::showExploreDataDialog(), "DialogService.showExploreDataDialog");
}

} // namespace korvena
