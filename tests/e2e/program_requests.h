// What the tests against the real program share: the sale a point of sale sends, reading replies,
// waiting for a condition, listing the card's folders.
#pragma once

#include "support/await_task.h"
#include "support/http_client.h"
#include "utils/json_writer.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvena::test {

using Headers = QList<QPair<QByteArray, QByteArray>>;

inline constexpr auto cardTimeout = std::chrono::seconds(60);

inline const QString pinPath = QStringLiteral("/api/v3/pin");
inline const QString statusPath = QStringLiteral("/api/v3/status");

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

// A sale posted to the program on that port as a point of sale posts it. Qt's client would send
// its own "Accept-Language" ("en-US,*"), which the header check refuses for its "*": a point of
// sale names one language or none, "en-US" unless the headers name another.
inline HttpReply postInvoiceTo(quint16 port, const QByteArray &body, const Headers &headers = {}, int timeoutMs = 10000)
{
    Headers all{{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}};
    for (const auto &header : headers) {
        if (header.first.compare("Accept-Language", Qt::CaseInsensitive) == 0)
            all.removeAt(1);
        all.append(header);
    }
    return httpRequest(port, "POST", QStringLiteral("/api/v3/invoices"), body, all, timeoutMs);
}

// Runs the event loop until `done` holds, looking again after each pause; false on time-out.
// Each look may be a request to the program, so they are spaced out.
inline bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = cardTimeout,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(100))
{
    return processEventsUntil(
        [&] {
            if (done())
                return true;
            processEventsUntil([] { return false; }, pause);
            return false;
        },
        timeout);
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
