#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

// Runs a test in a given time zone (local-time cases use one with an offset, so UTC and local
// cannot be confused) and restores the previous zone afterwards.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone = "Europe/Belgrade")
    {
        const char *tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        m_saved = tz ? tz : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_hadTz)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::string m_saved;
    bool m_hadTz = false;
};
