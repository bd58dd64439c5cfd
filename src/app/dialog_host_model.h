#pragma once

#include "services/system/dialog_service.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace korvena {

// The C++ side of the application's one dialog host: while it exists DialogService shows its
// dialogs through it. The QML host builds a dialog for each opened() and reports close().
class DialogHostModel : public QObject, public DialogService::Presenter
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit DialogHostModel(QObject *parent = nullptr);
    ~DialogHostModel() override;

    void open(int id, const QString &kind, const QVariantMap &arguments) override;
    void showSnackBar(const QString &text) override;

    Q_INVOKABLE void close(int id, const QVariant &result = {});

Q_SIGNALS:
    void opened(int id, const QString &kind, const QVariantMap &arguments);
    void snackBarRequested(const QString &text);
};

} // namespace korvena
