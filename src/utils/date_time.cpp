/*
 * Converts between calendar fields, text and a signed count of microseconds since 1970, which is
 * what a value stores beside its zone flag. Text passes through scanDate and scanTime, which check
 * its shape, then through fromFields, which checks the ranges and makes the instant; parse takes
 * off the zone offset last. The way back runs from fields() into the two formatters. UTC values
 * use the day arithmetic below, local ones mktime and localtime_r. Instants may be negative, so
 * they are divided by rounding down, which puts moments before 1970 in the right second and day.
 */
#include "utils/date_time.h"

#include "models/exceptions/app_exception.h"
#include "utils/clock.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace korvena {

namespace {

constexpr std::int64_t microsPerSecond = 1'000'000;
constexpr std::int64_t secondsPerDay = 86'400;

// Built-in division rounds toward zero, so one is taken off when there is a remainder and the
// signs differ: -1 / 1000 is 0, but floorDiv(-1, 1000) is -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so that a leap day comes last; January and February belong
    // to the year before. 2024-02-29 becomes day 365, counted from 0, of year 2023.
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31,
    // 61, 92 and so on.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2024-02-29 this is 5 * 146097 + 8765 - 719468 = 19782.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int &year, int &month, int &day)
{
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The leap days passed so far are taken out before dividing by 365; otherwise the last days of
    // an era's later years would slip into the next year. The result stays within 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// The month must be 1 to 12, since it indexes the table.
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

// The instant in microseconds; no date beyond what 64 bits hold (292 277 years either side of
// 1970), which a text's year of six digits can reach.
std::int64_t microsecondsOf(std::int64_t seconds, std::int64_t subsecond)
{
    std::int64_t microseconds = 0;
    if (__builtin_mul_overflow(seconds, microsPerSecond, &microseconds)
        || __builtin_add_overflow(microseconds, subsecond, &microseconds))
        throw FormatException("Invalid date format", "");
    return microseconds;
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
    // The month is tested before daysInMonth gets it. A second of 60 is refused, so a leap second
    // cannot be given.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23
        || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59 || f.millisecond < 0 || f.millisecond > 999
        || f.microsecond < 0 || f.microsecond > 999)
        throw FormatException("Invalid date format", "");
    // Within 0 to 999999 and added forward even before 1970: 1969-12-31 23:59:59.250 UTC is
    // -1000000 + 250000 = -750000.
    const std::int64_t subsecond = f.millisecond * 1000LL + f.microsecond;
    if (isUtc) {
        const std::int64_t seconds = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * secondsPerDay
                                     + f.hour * 3600LL + f.minute * 60LL + f.second;
        return {microsecondsOf(seconds, subsecond), true};
    }
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A negative value leaves it to mktime to find out whether summer time holds at that local
    // time.
    tm.tm_isdst = -1;
    return {microsecondsOf(std::mktime(&tm), subsecond), false};
}

DateTime DateTime::now()
{
    return {Clock::nowMicroseconds(), false};
}

DateTime DateTime::nowUtc()
{
    return {Clock::nowMicroseconds(), true};
}

namespace {

// The parts of an ISO-8601 text: [+-]YYYY[YY][-]MM[-]DD[( |T)hh[[:]mm[[:]ss[(.|,)f+]]][zone]]
// with the zone " "?(Z | (+|-)hh[[:]mm]). Read in one pass (a year of 6, 5 or 4 digits is tried
// in that order, as the longest that leaves a valid rest), so no text can make it recurse.
struct DateParts
{
    DateTime::Fields fields;
    // The digits after the point, empty when there are none. This is a view into the scanned text,
    // so it must not outlive that text.
    std::string_view fraction;
    bool isUtc = false;
    // Stays 0 without a numeric offset, which makes the shift in parse zero.
    int offsetSign = 0;
    int offsetMinutes = 0;
};

// A position in a text that moves only past what matched; a failed take or digits leaves it in
// place. Copies are cheap, so scanTime tries an optional part on a copy and keeps the copy only
// when the part is there.
class DateScanner
{
public:
    explicit DateScanner(std::string_view text, std::size_t pos = 0) : m_text(text), m_pos(pos) {}

    bool atEnd() const { return m_pos == m_text.size(); }
    bool take(char c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool takeAny(std::string_view set)
    {
        if (m_pos < m_text.size() && set.find(m_text[m_pos]) != std::string_view::npos) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Exactly n digits as a number.
    bool digits(std::size_t n, int &out)
    {
        // The position never passes the end, so the subtraction cannot wrap.
        if (m_text.size() - m_pos < n)
            return false;
        int value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        m_pos += n;
        // Set only on success, so an absent minute or second keeps its default.
        out = value;
        return true;
    }
    bool peekDigit() const { return m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; }
    std::string_view digitRun()
    {
        const std::size_t start = m_pos;
        while (peekDigit())
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

private:
    std::string_view m_text;
    std::size_t m_pos;
};

// The rest after the date: time and zone, all optional.
bool scanTime(DateScanner s, DateParts &parts)
{
    if (s.atEnd())
        return true;
    if (!s.takeAny(" T") || !s.digits(2, parts.fields.hour))
        return false;
    // A colon is used up only when two digits follow. In "12+0530" the copy fails at the plus
    // sign, while s still stands there, ready for the zone.
    DateScanner minute = s;
    minute.take(':');
    if (minute.digits(2, parts.fields.minute)) {
        s = minute;
        DateScanner second = s;
        second.take(':');
        if (second.digits(2, parts.fields.second)) {
            s = second;
            DateScanner fraction = s;
            // A point without a digit after it is left unread, and the zone check below then
            // refuses the text.
            if (fraction.takeAny(".,") && fraction.peekDigit()) {
                parts.fraction = fraction.digitRun();
                s = fraction;
            }
        }
    }
    if (s.atEnd())
        return true;
    s.take(' ');
    if (s.takeAny("zZ")) {
        parts.isUtc = true;
        return s.atEnd();
    }
    const bool minus = s.take('-');
    if (!minus && !s.take('+'))
        return false;
    int hours = 0;
    if (!s.digits(2, hours))
        return false;
    int minutes = 0;
    if (!s.atEnd()) {
        s.take(':');
        if (!s.digits(2, minutes))
            return false;
    }
    // The fields count as UTC for now; parse shifts the instant afterwards.
    parts.isUtc = true;
    parts.offsetSign = minus ? -1 : 1;
    parts.offsetMinutes = hours * 60 + minutes;
    return s.atEnd();
}

std::optional<DateParts> scanDate(std::string_view text)
{
    const std::size_t signLength = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // "20240229" fails with six year digits (202402, 29, no day) and with five (20240, 22, one
    // digit left), then reads as 2024, 02, 29 with four.
    for (std::size_t yearDigits = 6; yearDigits >= 4; --yearDigits) {
        // Fresh for each year length, because a failed scanTime may already have filled in some
        // parts.
        DateParts parts;
        DateScanner s(text, signLength);
        int year = 0;
        if (!s.digits(yearDigits, year))
            continue;
        parts.fields.year = signLength && text[0] == '-' ? -year : year;
        s.take('-');
        if (!s.digits(2, parts.fields.month))
            continue;
        s.take('-');
        if (!s.digits(2, parts.fields.day))
            continue;
        if (scanTime(s, parts))
            return parts;
    }
    return std::nullopt;
}

} // namespace

DateTime DateTime::parse(std::string_view text)
{
    const std::optional<DateParts> parts = scanDate(text);
    if (!parts)
        invalidDate(text);
    Fields f = parts->fields;
    if (!parts->fraction.empty()) {
        // Cut or padded to six digits, never rounded: "5" becomes 500000, so 500 ms and 0 us;
        // "1234567" becomes 123 ms and 456 us.
        std::string fraction(parts->fraction.substr(0, 6));
        fraction.resize(6, '0');
        const int micros = std::stoi(fraction);
        f.millisecond = micros / 1000;
        f.microsecond = micros % 1000;
    }
    DateTime result;
    try {
        result = fromFields(f, parts->isUtc);
    } catch (const FormatException &) {
        // fromFields does not know the text, so its exception is replaced by one that carries it.
        invalidDate(text);
    }
    // A zone ahead of UTC is subtracted: 12:00+02:00 is 12:00 UTC less 120 minutes, so 10:00 UTC.
    // The shift can pass the 64-bit range at its ends, hence the checked subtraction.
    if (__builtin_sub_overflow(result.m_microseconds, parts->offsetSign * std::int64_t(parts->offsetMinutes) * 60 * microsPerSecond,
                               &result.m_microseconds))
        invalidDate(text);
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
    // Rounding down keeps the subsecond at 0 to 999999: -1 us is second -1 with 999999 us, so
    // 23:59:59.999999 on 1969-12-31 in UTC.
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
    // Years outside -9999 to 9999 get a sign and six digits, as 12345 gives "+012345", a form
    // scanDate reads back.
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
    // Follows the milliseconds directly, so 1 ms and 500 us read ".001500".
    if (f.microsecond != 0) {
        std::snprintf(buffer, sizeof buffer, "%03d", f.microsecond);
        out += buffer;
    }
    if (m_isUtc)
        out += 'Z';
    return out;
}

std::string DateTime::toHttpDate() const
{
    static constexpr const char *weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const Fields f = toUtc().fields();
    // 1970-01-01 was a Thursday.
    const std::int64_t days = floorDiv(floorDiv(m_microseconds, microsPerSecond), secondsPerDay);
    // The remainder is 0 to 6 for negative days too: day -1 gives 6, "Wed", and day 9075
    // (1994-11-06) gives 3, "Sun".
    const auto weekday = static_cast<std::size_t>(days - floorDiv(days, 7) * 7);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekdays[weekday], f.day,
                  months[f.month - 1], f.year, f.hour, f.minute, f.second);
    return buffer;
}

} // namespace korvena
