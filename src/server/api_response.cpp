/*
 * Builds the plain-text reply and looks headers up by scanning the list in order, ignoring letter
 * case.
 */
#include "server/api_response.h"

namespace korvena {

ApiResponse ApiResponse::plainText(const QString &text, int status)
{
    return ApiResponse{status, {{"Content-Type", "text/plain"}}, text.toUtf8()};
}

QByteArray ApiResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // A header stored with an empty value gives the same result; hasHeader tells the two apart.
    return {};
}

bool ApiResponse::hasHeader(QByteArrayView name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace korvena
