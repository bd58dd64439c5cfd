#include "models/notification/notification_model.h"

#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
// Plain ids are strictly increasing milliseconds; an id whose millisecond is not newer than the last
// plain one (the same millisecond, or a clock set back) gets a suffix from a counter that never
// repeats, so no two ids of the process are ever equal.
std::mutex idMutex;
std::int64_t lastMillisecond = std::numeric_limits<std::int64_t>::min();
std::uint64_t suffixCounter = 0;

QString nextId(std::int64_t millisecond)
{
    std::lock_guard lock(idMutex);
    if (millisecond > lastMillisecond) {
        lastMillisecond = millisecond;
        return QString::number(millisecond);
    }
    return QString::number(millisecond) + u"-"_s + QString::number(++suffixCounter);
}
} // namespace

NotificationModel NotificationModel::create(NotificationType type, QString message, bool persistent)
{
    NotificationModel model;
    model.timestamp = DateTime::now();
    model.id = nextId(model.timestamp.millisecondsSinceEpoch());
    model.type = type;
    model.message = std::move(message);
    model.persistent = persistent;
    return model;
}

} // namespace korvena
