#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvena {

// An instant with microsecond precision and a flag telling whether it is read in UTC or in the
// machine's local zone. Comparisons look at the instant only.
class DateTime
{
public:
    struct Fields
    {
        int year = 1970;
        int month = 1;
        int day = 1;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int millisecond = 0;
        int microsecond = 0;
    };

    DateTime() = default;
    [[nodiscard]] static DateTime fromMicrosecondsSinceEpoch(std::int64_t microseconds, bool isUtc);
    [[nodiscard]] static DateTime fromMillisecondsSinceEpoch(std::int64_t milliseconds, bool isUtc);
    // Components read as UTC or as local time; throws FormatException for impossible values.
    [[nodiscard]] static DateTime fromFields(const Fields &fields, bool isUtc);
    [[nodiscard]] static DateTime now();    // local
    [[nodiscard]] static DateTime nowUtc();

    // ISO-8601: date (YYYY-MM-DD or YYYYMMDD), optionally "T" or " " and a time (HH, HH:MM, HH:MM:SS,
    // with a fraction after "." or ","), optionally "Z" or an offset (+HH, +HHMM, +HH:MM).
    // With "Z" or an offset the result is a UTC instant, without it local time. Fraction digits past
    // the sixth are ignored. Throws FormatException for any other text or an impossible date.
    [[nodiscard]] static DateTime parse(std::string_view text);
    [[nodiscard]] static std::optional<DateTime> tryParse(std::string_view text);

    // YYYY-MM-DDTHH:MM:SS.mmm, three more digits when microseconds are not zero, "Z" when UTC.
    [[nodiscard]] std::string toIso8601() const;
    // The instant as HTTP dates are written (IMF-fixdate, in UTC whatever the flag):
    // "Sun, 06 Nov 1994 08:49:37 GMT".
    [[nodiscard]] std::string toHttpDate() const;

    [[nodiscard]] std::int64_t microsecondsSinceEpoch() const { return m_microseconds; }
    [[nodiscard]] std::int64_t millisecondsSinceEpoch() const;
    [[nodiscard]] bool isUtc() const { return m_isUtc; }
    [[nodiscard]] DateTime toUtc() const { return {m_microseconds, true}; }
    [[nodiscard]] DateTime toLocal() const { return {m_microseconds, false}; }
    [[nodiscard]] DateTime addMicroseconds(std::int64_t microseconds) const { return {m_microseconds + microseconds, m_isUtc}; }
    // The calendar fields in the zone this value is read in.
    [[nodiscard]] Fields fields() const;

    friend bool operator==(const DateTime &a, const DateTime &b) { return a.m_microseconds == b.m_microseconds; }
    friend std::strong_ordering operator<=>(const DateTime &a, const DateTime &b) { return a.m_microseconds <=> b.m_microseconds; }

private:
    DateTime(std::int64_t microseconds, bool isUtc) : m_microseconds(microseconds), m_isUtc(isUtc) {}

    std::int64_t m_microseconds = 0;
    bool m_isUtc = true;
};

} // namespace korvena
