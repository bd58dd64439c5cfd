#pragma once

#include <QString>

#include <functional>
#include <string_view>

namespace korvena {

// The diagnostic log. Silent unless the diagnostics setting is on or a test installs a sink;
// nothing in the program depends on it. Never pass it a PIN, a token, a header value or a body.
class Logger
{
public:
    enum class Level { debug, info, warning, error };
    using Sink = std::function<void(Level, std::string_view)>;

    static void log(Level level, std::string_view message);
    static void log(Level level, const QString &message) { log(level, std::string_view(message.toStdString())); }
    static void debug(std::string_view message) { log(Level::debug, message); }
    static void info(std::string_view message) { log(Level::info, message); }
    static void warning(std::string_view message) { log(Level::warning, message); }
    static void error(std::string_view message) { log(Level::error, message); }

    // An empty sink restores the default.
    static void setSink(Sink sink);
};

// Always true on this build; kept because callers branch on the kind of device.
inline constexpr bool isDesktop = true;

} // namespace korvena
