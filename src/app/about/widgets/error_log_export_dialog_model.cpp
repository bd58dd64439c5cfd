/*
 * Keeps a start and an end day in order while the user picks them, and turns them into the time
 * range for the export. All bounds rest on m_today, which is read in reset and not on each call,
 * so a dialog left open past midnight keeps its day until the next reset.
 */
#include "app/about/widgets/error_log_export_dialog_model.h"

#include "models/log/error_log_export_range.h"
#include "utils/date_time.h"

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

QDate localToday()
{
    const DateTime::Fields now = DateTime::now().fields();
    return {now.year, now.month, now.day};
}

DateTime at(QDate date, int hour, int minute, int second)
{
    return DateTime::fromFields({date.year(), date.month(), date.day(), hour, minute, second, 0, 0}, false);
}

} // namespace

ErrorLogExportDialogModel::ErrorLogExportDialogModel(QObject *parent) : QObject(parent)
{
    reset();
}

void ErrorLogExportDialogModel::reset()
{
    m_today = localToday();
    m_end = m_today;
    // With today at 31 March this is 1 March, so 31 days are covered, both ends counted.
    m_start = m_today.addDays(-30);
    Q_EMIT rangeChanged();
}

QString ErrorLogExportDialogModel::startText() const
{
    return m_start.toString(u"yyyy-MM-dd"_s);
}

QString ErrorLogExportDialogModel::endText() const
{
    return m_end.toString(u"yyyy-MM-dd"_s);
}

void ErrorLogExportDialogModel::setStartDate(QDate date)
{
    if (!date.isValid() || date == m_start || date < firstDate() || date > m_end)
        return;
    m_start = date;
    Q_EMIT rangeChanged();
}

void ErrorLogExportDialogModel::setEndDate(QDate date)
{
    if (!date.isValid() || date == m_end || date < m_start || date > m_today)
        return;
    m_end = date;
    Q_EMIT rangeChanged();
}

ErrorLogExportRange ErrorLogExportDialogModel::range() const
{
    // The end goes to the last second so that entries of that day are included.
    return {at(m_start, 0, 0, 0), at(m_end, 23, 59, 59)};
}

} // namespace korvena
