#include "plugin/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace

void DebugOutput::write(std::string_view line)
{
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        sink()(line);
        return;
    }
    // Read at every line, so a test can point it elsewhere while the plug-in is loaded.
    const char *target = std::getenv("KORVENA_PAVISE_DEBUG");
    if (!target || !*target)
        return;
    if (std::strcmp(target, "stderr") == 0) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    if (FILE *file = std::fopen(target, "a")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

void DebugOutput::setSink(Sink value)
{
    std::lock_guard lock(sinkMutex());
    sink() = std::move(value);
}

} // namespace pavise
