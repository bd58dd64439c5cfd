/*
 * Checks how DateTime reads, compares and writes points in time. Most cases go from text through
 * parse() and back out through toIso8601() or toHttpDate(), so a mistake on either side shows up
 * as a different text. The rest start from counts since 1970 to reach the edges of the range and
 * the times just before the epoch. The fixture holds a fixed local zone, which the expected values
 * of the local forms depend on.
 */
#include "models/exceptions/app_exception.h"
#include "utils/date_time.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

using namespace korvena;

namespace {
// Local-time cases run in a zone with an offset so that UTC and local cannot be confused.
class DateTimeTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the zone is set before the test body runs
    // and held until it ends.
    ScopedTimeZone m_zone{"Europe/Belgrade"};
};
} // namespace

TEST_F(DateTimeTest, ParsesUtcOffsetAndLocalForms)
{
    struct Case { const char *text; const char *iso; bool utc; };
    // A text with Z or an offset becomes UTC, one without stays local. The offset is subtracted:
    // 10:15:30.5+02:00 is 08:15:30.500Z, and -0130 moves 10:15:30 on to 11:45:30. Fraction digits
    // past the sixth are cut, not rounded: .1234567 gives .123456.
    const Case cases[] = {
        {"2024-03-01T10:15:30Z", "2024-03-01T10:15:30.000Z", true},
        {"2024-03-01T10:15:30", "2024-03-01T10:15:30.000", false},
        {"2024-03-01 10:15:30", "2024-03-01T10:15:30.000", false},
        {"2024-03-01T10:15:30.1234567Z", "2024-03-01T10:15:30.123456Z", true},
        {"2024-03-01T10:15:30.5+02:00", "2024-03-01T08:15:30.500Z", true},
        {"2024-03-01T10:15:30-0130", "2024-03-01T11:45:30.000Z", true},
        {"2024-03-01T10:15+01", "2024-03-01T09:15:00.000Z", true},
        {"2024-03-01", "2024-03-01T00:00:00.000", false},
        {"20240301T101530Z", "2024-03-01T10:15:30.000Z", true},
        {"2024-03-01T10:15:30,25Z", "2024-03-01T10:15:30.250Z", true},
        {"1900-01-01T00:00:01Z", "1900-01-01T00:00:01.000Z", true},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59.000Z", true},
        {"2024-07-01T12:00:00", "2024-07-01T12:00:00.000", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const DateTime value = DateTime::parse(c.text);
        EXPECT_EQ(value.isUtc(), c.utc);
        EXPECT_EQ(value.toIso8601(), c.iso);
    }
    // Local time in this zone is one hour ahead of UTC in winter and two in summer.
    EXPECT_EQ(DateTime::parse("2024-03-01T10:15:30").toUtc().toIso8601(), "2024-03-01T09:15:30.000Z");
    // Noon in July is two hours ahead, so the offset must come from the date itself and not from a
    // fixed value for the zone.
    EXPECT_EQ(DateTime::parse("2024-07-01T12:00:00").toUtc().toIso8601(), "2024-07-01T10:00:00.000Z");
}

TEST_F(DateTimeTest, WritesHttpDatesInGmtWhateverTheZone)
{
    struct Case { const char *text; const char *http; };
    // HTTP dates carry whole seconds, and the fraction is dropped towards the past. One
    // millisecond before the epoch is therefore 23:59:59 of the day before, not 00:00:00 of 1970.
    const Case cases[] = {
        {"1994-11-06T08:49:37Z", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"1970-01-01T00:00:00Z", "Thu, 01 Jan 1970 00:00:00 GMT"},
        {"1969-12-31T23:59:59.999Z", "Wed, 31 Dec 1969 23:59:59 GMT"},
        {"2024-02-29T23:59:59.999999Z", "Thu, 29 Feb 2024 23:59:59 GMT"},
        // Local time in this zone, an hour ahead: the day before in GMT.
        {"2024-03-01T00:30:00", "Thu, 29 Feb 2024 23:30:00 GMT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateTime::parse(c.text).toHttpDate(), c.http);
    }
}

TEST_F(DateTimeTest, RejectsMalformedAndImpossibleTexts)
{
    // Some of these fail on their form, such as the missing zeros in 2024-3-1 or the leading
    // space. Others are well formed but impossible: 2024 is a leap year, yet February still ends
    // on the 29th.
    for (const char *text : {"", "2024", "2024-3-1", "2024-03-01T", "2024-03-01T10:15:30ZZ", "2024-02-30T00:00:00",
                             "2024-13-01", "2024-03-01T25:00:00", "2024-03-01T10:60:00", " 2024-03-01", "abc"}) {
        SCOPED_TRACE(text);
        // Both entry points must refuse the same texts: parse() throws, tryParse() comes back
        // empty.
        EXPECT_THROW((void)DateTime::parse(text), FormatException);
        EXPECT_FALSE(DateTime::tryParse(text));
    }
}

TEST_F(DateTimeTest, YearsOfSixDigitsBeyondTheMicrosecondsRangeAreRefused)
{
    // 64-bit microseconds reach 294247-01-10T04:00:54.775807Z either side of 1970; the text form
    // allows years up to 999999.
    EXPECT_EQ(DateTime::parse("+200000-01-01T00:00:00Z").toIso8601(), "+200000-01-01T00:00:00.000Z");
    // The last microsecond that fits; the same text ending in 775808 is refused below.
    EXPECT_EQ(DateTime::parse("+294247-01-10T04:00:54.775807Z").microsecondsSinceEpoch(), INT64_MAX);
    // The limit applies after the offset is taken off: the last fitting time with -01:00 is an
    // hour later in UTC and so out of range.
    for (const char *text : {"404198-12-31T23:59:59", "404198-12-31T23:59:59Z", "+999999-12-31T23:59:59Z",
                             "-999999-01-01T00:00:00Z", "+294247-01-10T04:00:54.775808Z",
                             "+294247-01-10T04:00:54.775807-01:00", "-294247-01-01T00:00:00+01:00"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)DateTime::parse(text), FormatException);
        EXPECT_FALSE(DateTime::tryParse(text));
    }
}

TEST_F(DateTimeTest, TextsOfAnyLengthAreReadWithoutRecursion)
{
    // A fraction far past what a recursive matcher's stack holds: read like a short one.
    const std::string longFraction = "2024-01-01T00:00:00." + std::string(60000, '1') + "Z";
    // The first six digits make the value; the other 59,994 are read and dropped.
    EXPECT_EQ(DateTime::parse(longFraction).toIso8601(), "2024-01-01T00:00:00.111111Z");
    // Failing texts of the same length must end in the ordinary exception too: a stray last
    // character, digits with no date, and an offset cut off after its colon.
    for (const std::string &text : {longFraction + "x", std::string(60000, '1'), "2024-01-01T00:00:00." + std::string(60000, '1') + "+01:"}) {
        EXPECT_THROW((void)DateTime::parse(text), FormatException);
    }
}

TEST_F(DateTimeTest, WritesMicrosecondsOnlyWhenNotZeroAndHandlesEpochEdges)
{
    // The last three digits appear only if they are not all zero: 123'000 microseconds are written
    // .123, and 123'456 are written .123456.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'000, true).toIso8601(), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'456, true).toIso8601(), "2023-11-14T22:13:20.123456Z");
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1, true).toIso8601(), "1969-12-31T23:59:59.999999Z");
    EXPECT_EQ(DateTime::fromMillisecondsSinceEpoch(0, true).toIso8601(), "1970-01-01T00:00:00.000Z");
    // Rounds down, so one microsecond before the epoch lies in millisecond -1. Plain integer
    // division would give 0.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1, true).millisecondsSinceEpoch(), -1);
    // Equality is about the instant, not the text: 11:15:30+01:00 is 10:15:30Z.
    EXPECT_EQ(DateTime::parse("2024-03-01T10:15:30Z"), DateTime::parse("2024-03-01T11:15:30+01:00"));
    EXPECT_LT(DateTime::parse("2024-03-01T10:15:30Z"), DateTime::parse("2024-03-01T10:15:30.000001Z"));
}
