/*
 * Checks how an ErrorLogEntry is written as JSON, read back and laid out as text, how long request
 * payloads are cut, and which days an export range covers. The fixture sets a fixed time zone for
 * each test, since the entries are built from local clock times. Reading is checked against
 * writing: a full entry goes to text, back through parseJson and fromJson, and must give the same
 * text again.
 */
#include "models/exceptions/app_exception.h"
#include "models/log/error_log_entry.h"
#include "models/log/error_log_export_range.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace korvena;

namespace {

DateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int us = 0)
{
    return DateTime::fromFields({y, mo, d, h, mi, s, ms, us}, false);
}

ErrorLogEntry fullEntry()
{
    // The 5 microseconds call for six digits in the JSON time, the whitespace-only line in the
    // stack trace must vanish from the text form, and the response is not JSON, so it has to be
    // kept as plain text.
    ErrorLogEntry e;
    e.timestamp = local(2025, 3, 4, 5, 6, 7, 89, 5);
    e.category = "TIME_SYNC_ERROR";
    e.level = ErrorLogLevel::critical;
    e.errorCode = "TIME_SYNC_FAILED";
    e.message = "Failed to synchronize";
    e.stackTrace = "#0 main\n   \n#1 start";
    e.platform = "linux";
    e.osVersion = "Linux 6.1";
    e.appVersion = "1.0.0+1";
    e.seUid = "ABCD1234";
    e.isOnline = false;
    e.requestPayload = "{\"a\":1}";
    e.responsePayload = "nope";
    e.metadata = Json::parse(R"({"attemptedServers":["a","b:124"],"count":2,"nested":{"x":1.5,"ok":true,"n":null}})");
    return e;
}

class ErrorLogEntryTest : public ::testing::Test
{
protected:
    ScopedTimeZone m_zone{"Europe/Belgrade"};
};

} // namespace

TEST_F(ErrorLogEntryTest, JsonHasEveryKeyInOrderAndReadsBack)
{
    // The level is left unset and comes out as error, and the unset optional fields are written as
    // null instead of being dropped. With no microseconds the time has three digits after the
    // point.
    ErrorLogEntry minimal;
    minimal.timestamp = local(2025, 3, 4, 5, 6, 7, 89);
    minimal.category = "APDU_ERROR";
    minimal.message = "m";
    EXPECT_EQ(writeJson(minimal.toJson()),
              R"({"timestamp":"2025-03-04T05:06:07.089","category":"APDU_ERROR","level":"error","errorCode":null,)"
              R"("message":"m","stackTrace":null,"platform":null,"osVersion":null,"appVersion":null,"seUid":null,)"
              R"("isOnline":null,"requestPayload":null,"responsePayload":null,"metadata":null})");

    const ErrorLogEntry full = fullEntry();
    const std::string text = writeJson(full.toJson());
    EXPECT_NE(text.find(R"("timestamp":"2025-03-04T05:06:07.089005")"), std::string::npos);
    const ErrorLogEntry back = ErrorLogEntry::fromJson(parseJson(text));
    EXPECT_EQ(writeJson(back.toJson()), text);
    EXPECT_EQ(back.timestamp, full.timestamp);
    EXPECT_FALSE(back.timestamp.isUtc());
}

TEST_F(ErrorLogEntryTest, ReadingRefusesBrokenLines)
{
    const std::string good = writeJson(fullEntry().toJson());
    EXPECT_NO_THROW(ErrorLogEntry::fromJson(parseJson(good)));
    // Only the required keys: the rest read as none.
    const ErrorLogEntry bare = ErrorLogEntry::fromJson(
        parseJson(R"({"timestamp":"2025-01-01T00:00:00.000","category":"C","level":"warning","message":"m"})"));
    EXPECT_EQ(bare.level, ErrorLogLevel::warning);
    EXPECT_FALSE(bare.metadata || bare.isOnline || bare.errorCode);

    // Each line is well-formed JSON, so the refusal has to come from fromJson: an unknown level,
    // an unreadable time, a missing category, then wrong types for message, isOnline, metadata and
    // the whole line.
    for (const char *broken : {
             R"({"timestamp":"2025-01-01T00:00:00.000","category":"C","level":"fatal","message":"m"})",
             R"({"timestamp":"yesterday","category":"C","level":"error","message":"m"})",
             R"({"timestamp":"2025-01-01T00:00:00.000","level":"error","message":"m"})",
             R"({"timestamp":"2025-01-01T00:00:00.000","category":"C","level":"error","message":7})",
             R"({"timestamp":"2025-01-01T00:00:00.000","category":"C","level":"error","message":"m","isOnline":"yes"})",
             R"({"timestamp":"2025-01-01T00:00:00.000","category":"C","level":"error","message":"m","metadata":[1]})",
             R"([1,2])",
         }) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(ErrorLogEntry::fromJson(parseJson(broken)), FormatException);
    }
}

TEST_F(ErrorLogEntryTest, TextFormShowsWhatIsPresent)
{
    EXPECT_EQ(fullEntry().toTextFormat(),
              "[2025-03-04 05:06:07] [CRITICAL] [TIME_SYNC_ERROR]\n"
              "  Code: TIME_SYNC_FAILED\n"
              "  Message: Failed to synchronize\n"
              "  Device: Platform: linux, OS: Linux 6.1, App: 1.0.0+1\n"
              "  SE UID: ABCD1234\n"
              "  Network: Offline\n"
              "  Request: {\"a\":1}\n"
              "  Response: nope\n"
              "  Metadata: {attemptedServers: [a, b:124], count: 2, nested: {x: 1.5, ok: true, n: null}}\n"
              "  Stack Trace:\n"
              "    #0 main\n"
              "    #1 start\n"
              "---\n");

    ErrorLogEntry sparse;
    // The 999 ms are dropped, not rounded up, so the time stays in the old year. The empty
    // metadata object gives no line, just as the absent fields do.
    sparse.timestamp = local(2025, 12, 31, 23, 59, 59, 999);
    sparse.category = "AUDIT_ERROR";
    sparse.level = ErrorLogLevel::warning;
    sparse.message = "m";
    sparse.appVersion = "2.0+3";
    sparse.isOnline = true;
    sparse.metadata = Json::object();
    EXPECT_EQ(sparse.toTextFormat(), "[2025-12-31 23:59:59] [WARNING] [AUDIT_ERROR]\n"
                                     "  Message: m\n"
                                     "  Device: App: 2.0+3\n"
                                     "  Network: Online\n"
                                     "---\n");
}

TEST_F(ErrorLogEntryTest, RequestPayloadIsCutAtTenKibibytes)
{
    const std::string exact(10'240, 'a');
    EXPECT_EQ(ErrorLogEntry::limitRequestPayload(exact), exact);

    // One byte over the limit keeps 10,220 bytes and adds the 15 of the marker, 10,235 in all, so
    // the result stays under 10,240.
    const std::string cut = ErrorLogEntry::limitRequestPayload(std::string(10'241, 'a'));
    EXPECT_EQ(cut, std::string(10'220, 'a') + "... [TRUNCATED]");

    // A three-byte character across the cut becomes U+FFFD.
    std::string wide(10'219, 'a');
    wide += "\xE2\x82\xAC";    // euro sign at bytes 10 219..10 221
    // Without these bytes the text would be 10,222 long and would not be cut. The cut after 10,220
    // bytes leaves one byte of the euro sign, which the three-byte U+FFFD replaces.
    wide += std::string(100, 'b');
    EXPECT_EQ(ErrorLogEntry::limitRequestPayload(wide), std::string(10'219, 'a') + "\xEF\xBF\xBD" + "... [TRUNCATED]");
}

TEST_F(ErrorLogEntryTest, RangeCountsCalendarDaysOnly)
{
    // The times of day, 10:00 and 9:00, must not matter: the start of the 4th and the last
    // microsecond of the 5th are inside, and one microsecond further out on either side is
    // outside.
    const ErrorLogExportRange range{local(2025, 3, 4, 10), local(2025, 3, 5, 9)};
    EXPECT_TRUE(range.contains(local(2025, 3, 4, 0, 0, 0)));
    EXPECT_TRUE(range.contains(local(2025, 3, 5, 23, 59, 59, 999, 999)));
    EXPECT_FALSE(range.contains(local(2025, 3, 3, 23, 59, 59, 999, 999)));
    EXPECT_FALSE(range.contains(local(2025, 3, 6)));
}
