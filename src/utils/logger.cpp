#include "utils/logger.h"

#include "utils/settings.h"

#include <cstdio>
#include <mutex>

namespace korvena {

namespace {
std::mutex sinkMutex;
Logger::Sink &currentSink()
{
    static Logger::Sink sink;
    return sink;
}
constexpr const char *levelNames[] = {"debug", "info", "warning", "error"};
} // namespace

void Logger::log(Level level, std::string_view message)
{
    // Read outside the lock: a bad value of the setting is reported on standard error.
    static const bool printToStderr = Settings::diagnostics();
    std::lock_guard lock(sinkMutex);
    if (currentSink()) {
        currentSink()(level, message);
    } else if (printToStderr) {
        std::fprintf(stderr, "[%s] %.*s\n", levelNames[static_cast<int>(level)], static_cast<int>(message.size()),
                     message.data());
    }
}

void Logger::setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex);
    currentSink() = std::move(sink);
}

} // namespace korvena
