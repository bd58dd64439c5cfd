#include "l10n/language_change_watch.h"

#include <QCoreApplication>
#include <QEvent>

namespace korvena {

LanguageChangeWatch::LanguageChangeWatch(QObject *parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool LanguageChangeWatch::eventFilter(QObject *watched, QEvent *event)
{
    // The application gets one event per translator change; its windows get copies of it.
    if (event->type() == QEvent::LanguageChange && watched == QCoreApplication::instance())
        Q_EMIT languageChanged();
    return QObject::eventFilter(watched, event);
}

} // namespace korvena
