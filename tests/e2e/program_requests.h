// What the tests against the real program share: the sale a point of sale sends, reading replies,
// listing the card's folders.
#pragma once

#include "utils/json_writer.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

namespace korvena::test {

using Headers = QList<QPair<QByteArray, QByteArray>>;

inline constexpr auto cardTimeout = std::chrono::seconds(60);

inline const QByteArray saleBody =
    R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Ana",)"
    R"("items":[{"name":"Cookies","labels":["A"],"quantity":2.0,"unitPrice":55.01,"totalAmount":110.02}],)"
    R"("payment":[{"amount":110.02,"paymentType":"Cash"}]})";

// The reply body as JSON, or null when it is not JSON.
inline Json parsed(const QByteArray &body)
{
    try {
        return parseJson(body.toStdString());
    } catch (const std::exception &) {
        return Json();
    }
}

inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Today's error-log entries of one category, from the files in a program's home.
inline std::vector<Json> errorLogEntries(const QString &home, const std::string &category)
{
    std::vector<Json> entries;
    QDirIterator files(home, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.contains(QStringLiteral("/logs/errors/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const Json entry = parsed(line);
            if (entry.is_object() && entry.value("category", "") == category)
                entries.push_back(entry);
        }
    }
    return entries;
}

} // namespace korvena::test
