#pragma once

#include <QMetaObject>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace korvena {

// The number of active notifications for the navigation badge. Follows the registry's current
// NotificationService and binds again when the registry is rebuilt by a service restart.
class NotificationBadgeModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // "" for none, the number up to 9, "9+" above.
    Q_PROPERTY(QString text READ text NOTIFY countChanged)

public:
    explicit NotificationBadgeModel(QObject *parent = nullptr);

    [[nodiscard]] int count() const { return m_count; }
    [[nodiscard]] QString text() const { return badgeText(m_count); }
    [[nodiscard]] static QString badgeText(int count);

Q_SIGNALS:
    void countChanged();

private:
    void bind();
    void refresh();

    int m_count = 0;
    QMetaObject::Connection m_connection;
};

} // namespace korvena
