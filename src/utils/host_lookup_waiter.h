#pragma once

#include <QHostInfo>
#include <QObject>

namespace korvena {

// Carries a host lookup's answer to the coroutine awaiting it.
class HostLookupWaiter : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void finished(const QHostInfo &info);
};

} // namespace korvena
