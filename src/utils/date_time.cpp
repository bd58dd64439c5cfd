#include "utils/date_time.h"

#include "models/exceptions/app_exception.h"
#include "utils/clock.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace korvena {

namespace {

constexpr std::int64_t microsPerSecond = 1'000'000;
constexpr std::int64_t secondsPerDay = 86'400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int &year, int &month, int &day)
{
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

[[noreturn]] void invalidDate(std::string_view text)
{
    throw FormatException("Invalid date format", std::string(text));
}

} // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(std::int64_t microseconds, bool isUtc)
{
    return {microseconds, isUtc};
}

DateTime DateTime::fromMillisecondsSinceEpoch(std::int64_t milliseconds, bool isUtc)
{
    return {milliseconds * 1000, isUtc};
}

DateTime DateTime::fromFields(const Fields &f, bool isUtc)
{
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23
        || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59 || f.millisecond < 0 || f.millisecond > 999
        || f.microsecond < 0 || f.microsecond > 999)
        throw FormatException("Invalid date format", "");
    const std::int64_t subsecond = f.millisecond * 1000LL + f.microsecond;
    if (isUtc) {
        const std::int64_t seconds = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * secondsPerDay
                                     + f.hour * 3600LL + f.minute * 60LL + f.second;
        return {seconds * microsPerSecond + subsecond, true};
    }
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    return {static_cast<std::int64_t>(seconds) * microsPerSecond + subsecond, false};
}

DateTime DateTime::now()
{
    return {Clock::nowMicroseconds(), false};
}

DateTime DateTime::nowUtc()
{
    return {Clock::nowMicroseconds(), true};
}

DateTime DateTime::parse(std::string_view text)
{
    static const std::regex pattern(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, pattern))
        invalidDate(text);
    const auto number = [&](int group, int fallback) {
        return m[group].matched ? std::stoi(m[group].str()) : fallback;
    };
    Fields f;
    f.year = number(1, 0);
    f.month = number(2, 1);
    f.day = number(3, 1);
    f.hour = number(4, 0);
    f.minute = number(5, 0);
    f.second = number(6, 0);
    if (m[7].matched) {
        std::string fraction = m[7].str().substr(0, 6);
        fraction.resize(6, '0');
        const int micros = std::stoi(fraction);
        f.millisecond = micros / 1000;
        f.microsecond = micros % 1000;
    }
    const bool isUtc = m[8].matched;
    DateTime result;
    try {
        result = fromFields(f, isUtc);
    } catch (const FormatException &) {
        invalidDate(text);
    }
    if (m[9].matched) {
        const int sign = m[9].str() == "-" ? -1 : 1;
        const std::int64_t offsetMinutes = number(10, 0) * 60 + number(11, 0);
        result.m_microseconds -= sign * offsetMinutes * 60 * microsPerSecond;
    }
    return result;
}

std::optional<DateTime> DateTime::tryParse(std::string_view text)
{
    try {
        return parse(text);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

std::int64_t DateTime::millisecondsSinceEpoch() const
{
    return floorDiv(m_microseconds, 1000);
}

DateTime::Fields DateTime::fields() const
{
    Fields f;
    const std::int64_t seconds = floorDiv(m_microseconds, microsPerSecond);
    const std::int64_t subsecond = m_microseconds - seconds * microsPerSecond;
    f.millisecond = static_cast<int>(subsecond / 1000);
    f.microsecond = static_cast<int>(subsecond % 1000);
    if (m_isUtc) {
        const std::int64_t days = floorDiv(seconds, secondsPerDay);
        const std::int64_t secondOfDay = seconds - days * secondsPerDay;
        civilFromDays(days, f.year, f.month, f.day);
        f.hour = static_cast<int>(secondOfDay / 3600);
        f.minute = static_cast<int>(secondOfDay / 60 % 60);
        f.second = static_cast<int>(secondOfDay % 60);
    } else {
        const auto t = static_cast<std::time_t>(seconds);
        std::tm tm{};
        localtime_r(&t, &tm);
        f.year = tm.tm_year + 1900;
        f.month = tm.tm_mon + 1;
        f.day = tm.tm_mday;
        f.hour = tm.tm_hour;
        f.minute = tm.tm_min;
        f.second = tm.tm_sec;
    }
    return f;
}

std::string DateTime::toIso8601() const
{
    const Fields f = fields();
    char year[16];
    if (f.year >= 0 && f.year <= 9999)
        std::snprintf(year, sizeof year, "%04d", f.year);
    else if (f.year < 0 && f.year >= -9999)
        std::snprintf(year, sizeof year, "-%04d", -f.year);
    else
        std::snprintf(year, sizeof year, "%c%06d", f.year < 0 ? '-' : '+', std::abs(f.year));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s-%02d-%02dT%02d:%02d:%02d.%03d", year, f.month, f.day, f.hour, f.minute,
                  f.second, f.millisecond);
    std::string out(buffer);
    if (f.microsecond != 0) {
        std::snprintf(buffer, sizeof buffer, "%03d", f.microsecond);
        out += buffer;
    }
    if (m_isUtc)
        out += 'Z';
    return out;
}

} // namespace korvena
