/*
 * Looks up a request header by scanning the list in order, ignoring letter case.
 */
#include "server/api_request.h"

namespace korvena {

std::optional<QByteArray> ApiRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace korvena
