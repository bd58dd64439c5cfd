#pragma once

#include <QDate>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace korvena {

struct ErrorLogExportRange;

// The range of days chosen before the error log is exported: opened on the last 30 days up to
// today; each picker is bounded by the other date, so the start is never after the end.
class ErrorLogExportDialogModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QDate startDate READ startDate WRITE setStartDate NOTIFY rangeChanged)
    Q_PROPERTY(QDate endDate READ endDate WRITE setEndDate NOTIFY rangeChanged)
    Q_PROPERTY(QString startText READ startText NOTIFY rangeChanged)
    Q_PROPERTY(QString endText READ endText NOTIFY rangeChanged)
    Q_PROPERTY(QDate firstDate READ firstDate CONSTANT)
    Q_PROPERTY(QDate today READ today NOTIFY rangeChanged)

public:
    explicit ErrorLogExportDialogModel(QObject *parent = nullptr);

    [[nodiscard]] QDate startDate() const { return m_start; }
    [[nodiscard]] QDate endDate() const { return m_end; }
    [[nodiscard]] QString startText() const;
    [[nodiscard]] QString endText() const;
    [[nodiscard]] static QDate firstDate() { return {2020, 1, 1}; }
    [[nodiscard]] QDate today() const { return m_today; }

    // Start picker: from firstDate to the end date; end picker: from the start date to today.
    // A date outside its bounds is ignored, as the picker would not offer it.
    void setStartDate(QDate date);
    void setEndDate(QDate date);

    // Today's date from the clock; the end is today, the start 30 days before.
    Q_INVOKABLE void reset();

    // The start at 00:00:00 and the end at 23:59:59, local time.
    [[nodiscard]] ErrorLogExportRange range() const;

Q_SIGNALS:
    void rangeChanged();

private:
    QDate m_today;
    QDate m_start;
    QDate m_end;
};

} // namespace korvena
