// The README's table of what korvena answers a sale it cannot sign, read from README.md, so that
// the tests compare the program's replies with what integrators are told.
#pragma once

#include "program_requests.h"

#include <QFile>
#include <QString>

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

// The rows of the table whose header starts "| when |", by their first column.
inline std::map<std::string, ReadmeCode> readmeCodes()
{
    std::map<std::string, ReadmeCode> rows;
    const char *source = std::getenv("KORVENA_SOURCE_DIR");
    QFile readme(QString::fromLocal8Bit(source ? source : ".") + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return rows;
    bool inTable = false;
    for (const QByteArray &raw : readme.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QStringLiteral("| when |"))) {
            inTable = true;
            continue;
        }
        if (!inTable)
            continue;
        if (!line.startsWith(u'|'))
            break;
        if (line.startsWith(QStringLiteral("|---")))
            continue;
        QStringList cells = line.split(u'|');
        for (QString &cell : cells)
            cell = cell.trimmed().remove(u'`');
        // "", when, HTTP status, message, code, what the point of sale does, ""
        if (cells.size() < 6)
            continue;
        rows[cells[1].toStdString()] = {cells[2].toInt(), cells[3].toStdString(), cells[4].toStdString()};
    }
    return rows;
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
    if (reply.status == row->second.status && message == row->second.message && code == row->second.code)
        return {};
    return "\"" + when + "\": korvena answered " + std::to_string(reply.status) + " \"" + message + "\" " + code
           + ", the README says " + std::to_string(row->second.status) + " \"" + row->second.message + "\" "
           + row->second.code;
}

} // namespace korvena::test
