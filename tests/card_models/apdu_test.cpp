/*
 * Checks the bytes of the commands sent to the card and the reading of its answers. Command
 * builders are compared with literal byte strings, which also fix where a short or an extended
 * length field is used. Answers go the other way: the two status bytes become an error value, a
 * message and a response code, and the tests follow one status through all three. Tables of cases
 * run in loops with a trace for each row, so one failing row doesn't hide the others.
 */
#include "card_models/hex.h"
#include "models/apdu/apdu_commands.h"
#include "models/apdu/apdu_exception.h"
#include "models/apdu/apdu_response.h"

#include <gtest/gtest.h>

using namespace korvena;
using korvena::test::hex;

TEST(ApduCommands, FixedCommands)
{
    struct Case { const char *name; Bytes bytes; const char *expected; };
    // Commands without data differ in their tail: some end after one 00, others after three, so
    // the two forms are not interchangeable. PIN verify counts its data in one byte, 04 for four
    // digits, and closes with 00. End audit carries the length 00 01 00, which is 256, although
    // two bytes are passed here, so that field isn't counted from the argument.
    for (const Case &c : std::vector<Case>{
             {"select", ApduCommands::selectSEApplet(), "00 A4 04 00 10 A0 00 00 07 48 46 4A 49 2D 54 61 78 43 6F 72 65 00"},
             {"version", ApduCommands::seVersion(), "88 08 04 00 00"},
             {"amount", ApduCommands::amountStatus(), "88 14 04 00 00"},
             {"pin tries", ApduCommands::pinAttemptCount(), "88 16 04 00 00"},
             {"export cert", ApduCommands::exportCert(), "88 04 04 00 00 00 00"},
             {"export key", ApduCommands::exportTaxCorePublicKey(), "88 07 04 00 00 00 00"},
             {"last invoice", ApduCommands::readLastInvoice(), "88 15 04 00 00 00 00"},
             {"start audit", ApduCommands::startAudit(), "88 21 04 00 00 00 00"},
             {"pin verify", ApduCommands::pinVerify(hex("31 32 33 34")), "88 11 04 00 04 31 32 33 34 00"},
             {"end audit", ApduCommands::endAudit(hex("AA BB")), "88 20 04 00 00 01 00 AA BB"},
             {"directive", ApduCommands::forwardDirective(hex("51 51")), "88 40 04 00 02 00 51 51 00 00"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, hex(c.expected));
    }
}

TEST(ApduCommands, SignInvoiceUsesTheExtendedLength)
{
    // 300 bytes can't be counted in one length byte, which ends at 255. The contents repeat 0 to
    // 255 and then 0 to 43, so a shifted or cut copy would show up in the comparison below.
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    const Bytes command = ApduCommands::signInvoice(data);
    // 309 is 4 header bytes, 3 length bytes, 300 data bytes and 2 closing bytes. This has to be an
    // ASSERT, because the iterator offsets below would leave the buffer if the command were too
    // short.
    ASSERT_EQ(command.size(), 309u);
    // The extended length is a 00 marker followed by two big-endian bytes: 300 is 0x012C, hence 00
    // 01 2C.
    EXPECT_EQ(Bytes(command.begin(), command.begin() + 7), hex("88 13 04 00 00 01 2C"));
    EXPECT_EQ(Bytes(command.begin() + 7, command.end() - 2), data);
    EXPECT_EQ(Bytes(command.end() - 2, command.end()), hex("00 00"));
}

TEST(ApduCommands, ShortLengthKeepsTheLowByte)
{
    // 257 is 0x101, so the single length byte holds 01 while all 257 data bytes are still
    // appended. The builder neither throws nor switches to the extended form by itself.
    const Bytes command = ApduCommands::buildCommandApdu(0x88, 0x11, {.data = Bytes(257, 0x01)});
    EXPECT_EQ(command[4], 0x01);
    EXPECT_EQ(command.size(), 4u + 1 + 257 + 1);
}

TEST(ApduStatus, StatusWordsToResponseCodes)
{
    struct Case { int sw; std::optional<APDUErrors> error; ResponseCode code; const char *message; };
    const std::string generic = "APDU Error: APDUErrors.";
    // Statuses without a wording of their own fall back to "APDU Error: " plus the enumerator
    // name, and unlisted ones to "Unknown". 0x9000 has no error and an empty message, yet it still
    // maps to seCommunicationFailed, so the response code alone can't tell success from failure;
    // isSuccess() does that.
    for (const Case &c : std::vector<Case>{
             {0x6301, APDUErrors::pinRequired, ResponseCode::pinCodeRequired, "PIN verification required"},
             {0x6302, APDUErrors::wrongPINCode, ResponseCode::pinNotOK, "Wrong PIN code"},
             {0x6303, APDUErrors::wrongPINSize, ResponseCode::pinNotOK, "Wrong PIN size"},
             {0x6304, APDUErrors::taxCategoriesExceeded, ResponseCode::taxCategoriesExceeded, "Maximum number of tax categories exceeded"},
             {0x6305, APDUErrors::maximumLimitExceeded, ResponseCode::maximumLimitExceeded, "Maximum amount of tax exceeded"},
             {0x6306, APDUErrors::auditNotStarted, ResponseCode::auditNotStarted, "Audit has not been started yet"},
             {0x6307, APDUErrors::fiscalizationDisabledByTheSystem, ResponseCode::fiscalizationDisabled, "Fiscalization disabled by the system"},
             {0x6308, APDUErrors::invalidInvoiceData, ResponseCode::invalidInvoiceData, "APDU Error: APDUErrors.invalidInvoiceData"},
             {0x6310, APDUErrors::cardLocked, ResponseCode::cardLocked, "Card locked due to too many wrong PIN attempts"},
             {0x63C1, APDUErrors::wrongPINOneAttemptRemaining, ResponseCode::pinNotOK, "APDU Error: APDUErrors.wrongPINOneAttemptRemaining"},
             {0x63C2, APDUErrors::wrongPINTwoAttemptsRemaining, ResponseCode::pinNotOK, "APDU Error: APDUErrors.wrongPINTwoAttemptsRemaining"},
             {0x63C3, APDUErrors::wrongPINThreeAttemptsRemaining, ResponseCode::pinNotOK, "APDU Error: APDUErrors.wrongPINThreeAttemptsRemaining"},
             {0x63C4, APDUErrors::wrongPINFourAttemptsRemaining, ResponseCode::pinNotOK, "APDU Error: APDUErrors.wrongPINFourAttemptsRemaining"},
             {0x63FF, APDUErrors::secureElementCounterOverflow, ResponseCode::seCounterOverflow, "Secure Element counter has reached its limit"},
             {0x6700, APDUErrors::dataShallBe256BytesLong, ResponseCode::invalidAuditIdentification, "Data must be 256 bytes long"},
             {0x6A80, APDUErrors::auditIdentificationIsNotValid, ResponseCode::invalidAuditIdentification, "Invalid audit identification"},
             {0x6F00, APDUErrors::invalidAuditIdentification, ResponseCode::invalidAuditIdentification, "APDU Command Data cannot be recognized as a valid Proof of Audit"},
             {0x6E00, APDUErrors::classNotSupported, ResponseCode::seCommunicationFailed, "APDU Error: APDUErrors.classNotSupported"},
             {0x6983, APDUErrors::authenticationBlocked, ResponseCode::cardLocked, "APDU Error: APDUErrors.authenticationBlocked"},
             {0x6A82, std::nullopt, ResponseCode::seCommunicationFailed, "APDU Error: Unknown"},
             {0x6300, std::nullopt, ResponseCode::seCommunicationFailed, "APDU Error: Unknown"},
             {0x9000, std::nullopt, ResponseCode::seCommunicationFailed, ""},
         }) {
        SCOPED_TRACE(c.sw);
        // The status is split as the card sends it: 0x63C1 gives 0x63 from the shift and 0xC1 from
        // the narrowing cast.
        const ApduResponse response({}, static_cast<std::uint8_t>(c.sw >> 8), static_cast<std::uint8_t>(c.sw));
        EXPECT_EQ(APDUErrorsX::fromCode(c.sw), c.error);
        EXPECT_EQ(response.error(), c.error);
        EXPECT_EQ(response.errorMessage(), c.message);
        EXPECT_EQ(responseCodeForApduError(response), c.code);
        // The mapping must also run backwards, from error to status, which is possible only for
        // rows that have an error.
        if (c.error) {
            EXPECT_EQ(ErrorCode::getCode(*c.error), c.sw);
        }
    }
}

TEST(ApduResponse, ParsesAndDescribesAnswers)
{
    // The last two bytes are the status and whatever precedes them is data.
    const ApduResponse ok = ApduResponse::parse(hex("01 02 90 00"));
    EXPECT_EQ(ok.data(), hex("01 02"));
    EXPECT_TRUE(ok.isSuccess());
    // status() prints the two status bytes in unpadded lower-case hex, so 00 shows as 0, but the
    // data in decimal. toString() uses decimal throughout, which turns 0x90 into 144.
    EXPECT_EQ(ok.status(), "SW1: 90 | SW2: 0 | DATA: [1, 2]");
    EXPECT_EQ(ok.toString(), "APDU Response(data: [1, 2], SW1: 144, SW2: 0)");

    const ApduResponse pin = ApduResponse::parse(hex("63 C1"));
    EXPECT_TRUE(pin.data().empty());
    EXPECT_FALSE(pin.isSuccess());
    EXPECT_EQ(pin.status(), "SW1: 63 | SW2: c1 | DATA: []");

    EXPECT_TRUE(ApduResponse::parse(hex("90 00")).data().empty());
    // A try block is used instead of EXPECT_THROW because the message text is checked too; FAIL()
    // covers the path where nothing is thrown.
    try {
        (void)ApduResponse::parse(hex("90"));
        FAIL() << "a one-byte answer was accepted";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.message(), "APDU response must be at least 2 bytes long");
    }
}

TEST(ApduResponse, ExceptionTextNamesTheStatus)
{
    // The text carries the type name and the enumerator, while error() keeps the value itself, so
    // a handler can branch without parsing text.
    const APDUException error(APDUErrors::cardLocked);
    EXPECT_EQ(exceptionText(error), "APDUException: APDUErrors.cardLocked");
    EXPECT_EQ(error.error(), APDUErrors::cardLocked);
}
