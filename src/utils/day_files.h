#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <vector>

namespace korvena {

// Daily log files named prefix + yyyy-MM-dd + extension in one folder.
class DayFiles
{
public:
    struct File
    {
        QDate date;
        QString path;
        qint64 size = 0;
    };

    // The folder's day files, oldest first; names that are not a date are left out.
    [[nodiscard]] static std::vector<File> list(const QString &folder, const QString &prefix);

    // The files dated more than keepDays before now (local midnight of their date against the
    // wall clock), but never `open`, the file being written.
    [[nodiscard]] static QStringList expired(const QString &folder, const QString &prefix, int keepDays,
                                             const QString &open = {});
};

} // namespace korvena
