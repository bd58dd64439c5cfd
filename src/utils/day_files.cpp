/*
 * Finds dated files by the date in their names, not by their modification time, and picks out
 * those past their keeping time. expired builds on list, so its paths come oldest first too; it
 * deletes nothing itself.
 */
#include "utils/day_files.h"

#include "utils/clock.h"
#include "utils/date_time.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena {

std::vector<DayFiles::File> DayFiles::list(const QString &folder, const QString &prefix)
{
    std::vector<File> files;
    const QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList({prefix + u"*"_s}, QDir::Files)) {
        const QString name = info.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        // "app-2024-05-01.log" with prefix "app-" leaves "2024-05-01". Only the last extension is
        // cut, so "app-2024-05-01.log.gz" gives no date and is left out.
        const QDate date = QDate::fromString((dot > 0 ? name.left(dot) : name).mid(prefix.size()), u"yyyy-MM-dd"_s);
        if (date.isValid())
            files.push_back({date, info.absoluteFilePath(), info.size()});
    }
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.date < b.date; });
    return files;
}

QStringList DayFiles::expired(const QString &folder, const QString &prefix, int keepDays, const QString &open)
{
    // With 7 days at 10 May 15:00 the cutoff is 3 May 15:00: the file of 3 May goes, that of 4 May
    // stays.
    const std::int64_t cutoff = Clock::nowMicroseconds() - std::int64_t(keepDays) * 24 * 3600 * 1'000'000LL;
    const QFileInfo openFile(open);
    QStringList expired;
    for (const File &file : list(folder, prefix)) {
        const QDate date = file.date;
        if (DateTime::fromFields({date.year(), date.month(), date.day()}, false).microsecondsSinceEpoch() < cutoff
            && (open.isEmpty() || QFileInfo(file.path) != openFile))
            expired.append(file.path);
    }
    return expired;
}

} // namespace korvena
