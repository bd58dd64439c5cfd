/*
 * Sends debug lines to one place for the whole process: an installed sink, else stderr, else a
 * file, else nowhere. The sink and target are shared statics, created on first use, and one mutex
 * guards both, so lines from several threads don't mix.
 */
#include "plugin/debug_output.h"

#include <cstdio>
#include <mutex>

namespace pavise {

namespace {

std::mutex &sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

DebugOutput::Sink &sink()
{
    static DebugOutput::Sink value;
    return value;
}

std::string &target()
{
    static std::string value;
    return value;
}

} // namespace

void DebugOutput::write(std::string_view line)
{
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        // Runs with the mutex held, so a sink must not call back into DebugOutput.
        sink()(line);
        return;
    }
    const std::string &to = target();
    if (to.empty())
        return;
    if (to == "stderr") {
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    // Opened and closed for each line, so the text is handed over before write() returns; a file
    // that can't be opened drops the line.
    if (FILE *file = std::fopen(to.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

void DebugOutput::writeLine(std::string_view text)
{
    std::string line(text);
    line += '\n';
    write(line);
}

void DebugOutput::setTarget(std::string value)
{
    std::lock_guard lock(sinkMutex());
    target() = std::move(value);
}

void DebugOutput::setSink(Sink value)
{
    std::lock_guard lock(sinkMutex());
    sink() = std::move(value);
}

} // namespace pavise
