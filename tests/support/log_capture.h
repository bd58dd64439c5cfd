/*
 * Installs itself as the logger's sink and stores each line under a mutex, so tests can search the
 * log while other threads write to it. The readers all() and contains() work on the copy that
 * lines() returns.
 */
#pragma once

#include "utils/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace korvena::test {

// Collects the diagnostic log's lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        // The sink keeps a pointer to this object, which is why copying is deleted.
        Logger::setSink([this](Logger::Level, std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    // Clears the sink instead of restoring an earlier one, so captures must not overlap.
    ~LogCapture() { Logger::setSink({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    [[nodiscard]] std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Every line, each ended by a line feed.
    [[nodiscard]] std::string all() const
    {
        std::string text;
        for (const std::string &line : lines())
            text += line + "\n";
        return text;
    }
    [[nodiscard]] bool contains(const std::string &part) const
    {
        for (const std::string &line : lines()) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace korvena::test
