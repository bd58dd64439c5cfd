/*
 * Registers itself with DialogService, passes its requests to QML as signals, and reports each
 * closed dialog back under the id it was opened with.
 */
#include "app/dialog_host_model.h"

namespace korvena {

DialogHostModel::DialogHostModel(QObject *parent) : QObject(parent)
{
    DialogService::setPresenter(this);
}

DialogHostModel::~DialogHostModel()
{
    // Another host may have registered since; it must stay.
    if (DialogService::presenter() == this)
        DialogService::setPresenter(nullptr);
}

void DialogHostModel::open(int id, const QString &kind, const QVariantMap &arguments)
{
    Q_EMIT opened(id, kind, arguments);
}

void DialogHostModel::showSnackBar(const QString &text)
{
    Q_EMIT snackBarRequested(text);
}

void DialogHostModel::close(int id, const QVariant &result)
{
    DialogService::reportClosed(id, result);
}

} // namespace korvena
