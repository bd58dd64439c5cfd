#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvena {

// DialogService for QML: screens open the shared dialogs and snack bars through it, so that
// everything goes through the one dialog host.
class DialogsBridge : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Dialogs)
    QML_SINGLETON

public:
    explicit DialogsBridge(QObject *parent = nullptr);

    Q_INVOKABLE void showSnackBar(const QString &text);
    Q_INVOKABLE void showTextDialog(const QString &message, const QString &title);
    Q_INVOKABLE void showExploreDataDialog();
};

} // namespace korvena
