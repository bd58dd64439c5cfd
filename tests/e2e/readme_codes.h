// The README's tables of what korvena answers a sale it cannot sign and a PIN entry, read from
// README.md, so that the tests compare the program's replies with what integrators are told.
#pragma once

#include "program_requests.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <map>
#include <string>

namespace korvena::test {

struct ReadmeCode
{
    int status = 0;
    std::string message;
    std::string code;
};

// The rows of the README's table whose header line starts with `header`, by their first
// column: the other cells, trimmed and without backticks.
inline std::map<std::string, QStringList> readmeTable(const QString &header)
{
    std::map<std::string, QStringList> rows;
    const char *source = std::getenv("KORVENA_SOURCE_DIR");
    QFile readme(QString::fromLocal8Bit(source ? source : ".") + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return rows;
    bool inTable = false;
    for (const QByteArray &raw : readme.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!inTable) {
            inTable = line.startsWith(header);
            continue;
        }
        if (!line.startsWith(u'|'))
            break;
        if (line.startsWith(QStringLiteral("|---")))
            continue;
        QStringList cells = line.split(u'|');
        for (QString &cell : cells)
            cell = cell.trimmed().remove(u'`');
        // "", first column, the others, ""
        if (cells.size() < 3)
            continue;
        rows[cells[1].toStdString()] = cells.mid(2, cells.size() - 3);
    }
    return rows;
}

// The rows of the table whose header starts "| when |", by their first column.
inline std::map<std::string, ReadmeCode> readmeCodes()
{
    std::map<std::string, ReadmeCode> rows;
    // HTTP status, message, code, what the point of sale does
    for (const auto &[when, cells] : readmeTable(QStringLiteral("| when |")))
        if (cells.size() >= 3)
            rows[when] = {cells[0].toInt(), cells[1].toStdString(), cells[2].toStdString()};
    return rows;
}

// A PIN entry's reply as that row of the README's table of PIN answers ("| PIN entry |") reads
// it, status and body: empty when it matches.
inline std::string pinAnswerDiffersFromReadme(const HttpReply &reply, const std::string &entry)
{
    const std::map<std::string, QStringList> rows = readmeTable(QStringLiteral("| PIN entry |"));
    const auto row = rows.find(entry);
    if (row == rows.end() || row->second.size() < 2)
        return "no row \"" + entry + "\" in the README's table of PIN answers";
    const int status = row->second[0].toInt();
    const QByteArray body = row->second[1].toUtf8();
    if (reply.status == status && reply.body == body)
        return {};
    return "\"" + entry + "\": korvena answered " + std::to_string(reply.status) + " " + reply.body.toStdString()
           + ", the README says " + std::to_string(status) + " " + body.toStdString();
}

// A sale's reply as that row of the table reads it: empty when it matches.
inline std::string differsFromReadme(const HttpReply &reply, const std::string &when)
{
    const std::map<std::string, ReadmeCode> rows = readmeCodes();
    const auto row = rows.find(when);
    if (row == rows.end())
        return "no row \"" + when + "\" in the README's table of codes";
    const Json body = parsed(reply.body);
    std::string code;
    if (body.is_object() && body.contains("modelState") && body["modelState"].is_array() && !body["modelState"].empty()
        && body["modelState"][0].contains("errors") && !body["modelState"][0]["errors"].empty())
        code = body["modelState"][0]["errors"][0].get<std::string>();
    const std::string message = body.is_object() ? body.value("message", "") : "";
    // A code cell ending in "..." is the start of a longer text.
    const std::string &told = row->second.code;
    const bool codeMatches = told.ends_with("...") ? code.starts_with(told.substr(0, told.size() - 3)) : code == told;
    if (reply.status == row->second.status && message == row->second.message && codeMatches)
        return {};
    return "\"" + when + "\": korvena answered " + std::to_string(reply.status) + " \"" + message + "\" " + code
           + ", the README says " + std::to_string(row->second.status) + " \"" + row->second.message + "\" "
           + row->second.code;
}

} // namespace korvena::test
