#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace korvena {

// The actions of the main screen: the rail's "Status" and "Explore", and the home tab's
// one start of the background runner.
class MainScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit MainScreenModel(QObject *parent = nullptr);

    // Reads the status record and shows it in the status sheet; a failure shows nothing.
    Q_INVOKABLE void showStatus();
    Q_INVOKABLE void exploreData();
    // Starts the local HTTP service through the background runner, not waited for.
    Q_INVOKABLE void startBackgroundRunner();
};

} // namespace korvena
