/*
 * Wraps a synchronous random draw in a task; nothing is awaited on the way.
 */
#include "utils/request_id.h"

#include "utils/secure_random.h"

namespace korvena {

QCoro::Task<QString> generateRequestId()
{
    co_return QString::fromStdString(secureRandomCharacters("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 32));
}

} // namespace korvena
