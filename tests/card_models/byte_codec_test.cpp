/*
 * Checks the conversions between program values and the fixed-width fields exchanged with the
 * card, in both directions. Amounts travel as whole numbers of ten-thousandths, dates as
 * milliseconds since the epoch and texts as zero-padded UTF-8. Byte order and signedness depend on
 * the function: most fields are big-endian, while the verification data is little-endian. Values
 * or inputs that don't fit are mostly expected to throw, and the exception type is part of what is
 * checked.
 */
#include "card_models/hex.h"
#include "models/esdc/invoice_methods.h"
#include "models/exceptions/app_exception.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace korvena;
using namespace korvena::InvoiceMethods;

using korvena::test::hex;

TEST(ByteCodec, EncodesAmountsForTheCard)
{
    struct Case { double amount; const char *bytes; };
    // Each amount is multiplied by 10,000, rounded and written as a seven-byte big-endian two's
    // complement number. 121.01 becomes 1210100, which is 0x1276F4, and -1.5 becomes -15000, which
    // ends in C5 68. 0.00005 is half a unit and rounds up to 1 instead of vanishing.
    for (const Case &c : std::vector<Case>{
             {121.01, "00 00 00 00 12 76 F4"},
             {0.00005, "00 00 00 00 00 00 01"},
             {-1.5, "FF FF FF FF FF C5 68"},
             {123.45, "00 00 00 00 12 D6 44"},
             {0.0, "00 00 00 00 00 00 00"},
             {-0.0001, "FF FF FF FF FF FF FF"},
             // near the ends of the 56-bit field
             {3.6e12, "7F E5 CF 2B EA 00 00"},
             {-3.6e12, "80 1A 30 D4 16 00 00"},
         }) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(amountToBytes(c.amount), hex(c.bytes));
    }
}

TEST(ByteCodec, AmountOutsideTheCardFieldFailsInsteadOfWrapping)
{
    // 2^55 units and more used to come out as negative amounts
    EXPECT_THROW((void)amountToBytes(3.7e12), std::out_of_range);
    EXPECT_THROW((void)amountToBytes(-3.7e12), std::out_of_range);
    // Far beyond even a 64-bit integer, so the range has to be checked before the double is
    // converted.
    EXPECT_THROW((void)amountToBytes(1e300), std::out_of_range);
    // NaN raises domain_error, which is not derived from out_of_range; a handler for the latter
    // alone would miss it.
    EXPECT_THROW((void)amountToBytes(std::numeric_limits<double>::quiet_NaN()), std::domain_error);
    // What validation asks before the card: exactly what amountToBytes can write.
    for (const double amount : {3602879701896.39, -3602879701896.39, 0.0, -1.5})
        EXPECT_TRUE(fitsAmountField(amount)) << amount;
    // The largest value that fits is 2^55 - 1 = 36028797018963967 units. An amount ending in .39
    // gives ...963900 and fits, one ending in .40 gives ...964000 and doesn't. For NaN and
    // infinity the check answers false and doesn't throw.
    for (const double amount : {3602879701896.40, -3602879701896.40, 1e300, -1e300,
                                std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(fitsAmountField(amount)) << amount;
}

TEST(ByteCodec, EncodesDatesAsBigEndianMilliseconds)
{
    const DateTime utc = DateTime::parse("2024-01-01T00:00:00Z");
    EXPECT_EQ(dateTimeToBytes(utc), hex("00 00 01 8C C2 51 F4 00"));
    // a local value is the same instant
    EXPECT_EQ(dateTimeToBytes(utc.toLocal()), hex("00 00 01 8C C2 51 F4 00"));
    // microseconds are floored away, also before the epoch
    EXPECT_EQ(dateTimeToBytes(utc.addMicroseconds(999)), hex("00 00 01 8C C2 51 F4 00"));
    // One microsecond before the epoch floors to -1 ms, all FF bytes; division that truncates
    // toward zero would give 0.
    EXPECT_EQ(dateTimeToBytes(DateTime::fromMicrosecondsSinceEpoch(-1, true)), hex("FF FF FF FF FF FF FF FF"));
}

TEST(ByteCodec, FixedLengthTexts)
{
    // Text is right-aligned with the zeros in front. A text that is too long throws and is never
    // cut.
    EXPECT_EQ(stringToFixedLengthBytes("ABC", 8), hex("00 00 00 00 00 41 42 43"));
    EXPECT_EQ(stringToFixedLengthBytes("ABCDEFGH", 8), hex("41 42 43 44 45 46 47 48"));
    EXPECT_EQ(stringToFixedLengthBytes("", 3), hex("00 00 00"));
    EXPECT_THROW((void)stringToFixedLengthBytes("ABCDEFGHI", 8), std::out_of_range);
    // width counts bytes: ten two-byte letters fill twenty bytes, eleven do not fit
    EXPECT_EQ(stringToFixedLengthBytes("ЖЖЖЖЖЖЖЖЖЖ", 20).size(), 20u);
    EXPECT_THROW((void)stringToFixedLengthBytes("ЖЖЖЖЖЖЖЖЖЖЖ", 20), std::out_of_range);
}

TEST(ByteCodec, LittleEndianFieldsOfTheVerificationData)
{
    // Same scale of 10,000 as the card amounts, but eight bytes with the lowest first: 0x1276F4 is
    // written F4 76 12.
    EXPECT_EQ(decimalToBytes(121.01), hex("F4 76 12 00 00 00 00 00"));
    EXPECT_EQ(decimalToBytes(0.0003), hex("03 00 00 00 00 00 00 00"));
    EXPECT_EQ(decimalToBytes(-0.0001), hex("FF FF FF FF FF FF FF FF"));
    EXPECT_EQ(int32ToBytes(305), hex("31 01 00 00"));
    EXPECT_EQ(int32ToBytes(-1), hex("FF FF FF FF"));
    // Only the low 32 bits are kept, so 2^32 + 1 is written as 1 without an error.
    EXPECT_EQ(int32ToBytes(0x1'0000'0001LL), hex("01 00 00 00"));
}

TEST(ByteCodec, DecodesCounters)
{
    EXPECT_EQ(bytesToInt32(hex("00 00 01 31")), 305);
    // The first four bytes are read as a signed big-endian number and any further byte is ignored,
    // here 99. Fewer than four throw.
    EXPECT_EQ(bytesToInt32(hex("FF FF FF FE 99")), -2);
    EXPECT_THROW((void)bytesToInt32(hex("00 00 01")), std::out_of_range);
}

TEST(ByteCodec, DecodesAmountsByLength)
{
    struct Case { const char *bytes; double amount; };
    // The length decides the sign: four and eight bytes are signed, three and seven unsigned, and
    // no bytes at all mean zero. So the seven FF bytes that amountToBytes writes for -0.0001 read
    // here as 2^56 - 1 units.
    for (const Case &c : std::vector<Case>{
             {"00 00 00 00 12 76 F4", 121.01},
             {"FF FF FF FF", -0.0001},
             {"FF FF FF", 1677.7215},
             {"", 0.0},
             {"FF FF FF FF FF FF FF FF", -0.0001},
             {"FF FF FF FF FF FF FF", 72057594037927935.0 / 10000.0},    // 7 bytes are unsigned
         }) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(bytesToAmount(hex(c.bytes)), c.amount);
    }
    try {
        (void)bytesToAmount(Bytes(9, 0));
        FAIL() << "nine bytes were accepted";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.message(), "Unexpected byte length for amount: 9");
    }
}

TEST(ByteCodec, DecodesDates)
{
    const DateTime read = bytesToDateTime(hex("00 00 01 8C C2 51 F4 00"));
    EXPECT_EQ(read, DateTime::parse("2024-01-01T00:00:00Z"));
    EXPECT_TRUE(read.isUtc());
    // Seven bytes are refused and not padded to eight.
    EXPECT_THROW((void)bytesToDateTime(hex("00 00 01 8C C2 51 F4")), std::out_of_range);
    // 8.64e15 ms is the last instant supported, one more is not
    EXPECT_NO_THROW((void)bytesToDateTime(hex("00 1E B2 08 C2 DC 00 00")));
    EXPECT_THROW((void)bytesToDateTime(hex("00 1E B2 08 C2 DC 00 01")), std::out_of_range);
    EXPECT_THROW((void)bytesToDateTime(hex("80 00 00 00 00 00 00 00")), std::out_of_range);
}

TEST(ByteCodec, DecodesTexts)
{
    EXPECT_EQ(bytesToString(hex("00 00 41 42")), "AB");
    // Only leading zeros count as padding; a zero after the first character stays. The expected
    // string needs its explicit length, since a plain literal would end at that zero.
    EXPECT_EQ(bytesToString(hex("41 00 42")), std::string("A\0B", 3));
    EXPECT_EQ(bytesToString(hex("00 00 00")), "");
    EXPECT_EQ(bytesToString({}), "");
    // a buyer id sent as UTF-8 reads back as sent
    const Bytes sent = stringToFixedLengthBytes("ПИБ:123", 20);
    // The text takes ten bytes in UTF-8, so ten zeros were put in front and must be stripped
    // again.
    EXPECT_EQ(bytesToString(sent), "ПИБ:123");
    // what is not UTF-8 is refused
    EXPECT_THROW((void)bytesToString(hex("00 41 FF")), FormatException);
    EXPECT_THROW((void)bytesToString(hex("00 D0")), FormatException);          // cut sequence
    EXPECT_THROW((void)bytesToString(hex("C0 80")), FormatException);          // overlong
    EXPECT_THROW((void)bytesToString(hex("ED A0 80")), FormatException);       // surrogate
}
