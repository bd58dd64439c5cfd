#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace korvena {

// The description of one information sheet, built once with the values of the moment it opens.
// QML draws it: a header (icon, title, colour role) and a column of items, each a map with a
// "kind" and its fields. Colour roles: "primary", "success", "warning", "error", "blueGrey", "".
class Sheet
{
public:
    Sheet(QString icon, QString title, QString colorRole = QString());

    Sheet &labelValue(QString icon, QString iconColor, QString label, QString value, bool copyable = false,
                      QString valueColor = QString());
    // A label with a value that reads one of two texts by a condition (check or cancel icon).
    Sheet &status(const QString &label, bool condition, const QString &whenTrue, const QString &whenFalse);
    Sheet &info(QString icon, QString iconColor, QString text);
    Sheet &divider();
    Sheet &text(QString text, bool monospace = false);
    Sheet &step(int number, QString text, bool done);
    Sheet &reader(QString name, bool selected);
    // A button whose action the view model carries out.
    Sheet &action(QString icon, QString text, QString action);

    [[nodiscard]] QVariantMap toMap() const;
    [[nodiscard]] const QVariantList &items() const { return m_items; }

private:
    Sheet &add(QVariantMap item);

    QString m_icon;
    QString m_title;
    QString m_colorRole;
    QVariantList m_items;
};

} // namespace korvena
