/*
 * Grades notification types; the colour of a notification follows from its grade.
 */
#pragma once

namespace korvena {

enum class NotificationSeverity { critical, warning, info, success };

} // namespace korvena
