/*
 * Passes text straight to and from the clipboard of QGuiApplication, which must exist first; no
 * copy is kept.
 */
#include "widgets/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace korvena {

Clipboard::Clipboard(QObject *parent) : QObject(parent) {}

void Clipboard::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString Clipboard::text() const
{
    return QGuiApplication::clipboard()->text();
}

} // namespace korvena
