/*
 * Checks the records exchanged with the back end by parsing JSON text and comparing the rewritten
 * text character by character, which makes key order, nulls and number forms part of what is
 * tested. Malformed input has to end in a FormatException instead of a half-filled record. An
 * unknown command type is the exception: it is kept and written back.
 */
#include "models/auth_token.h"
#include "models/command.h"
#include "models/command_execution_status.h"
#include "models/commands_response.h"
#include "models/exceptions/app_exception.h"
#include "models/taxcore/audit_package_response.h"
#include "models/taxcore/proof_of_audit_request.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace korvena;

TEST(AuthToken, ExpiresFrom300SecondsBeforeItsTime)
{
    test::FakeClock clock(DateTime::fromFields({2024, 1, 1, 12, 0, 0, 0, 0}, true));
    struct Case { const char *expiresAt; bool expired; };
    // With the clock at 12:00:00 UTC the 300-second margin ends at 12:05:00. Expiry at exactly
    // that time is still valid, one millisecond earlier is not. 14:05+02:00 is the same instant as
    // the first row, so an offset must not change the answer; text that is no date counts as
    // expired.
    for (const Case &c : std::vector<Case>{{"2024-01-01T12:05:00Z", false},
                                           {"2024-01-01T12:04:59.999Z", true},
                                           {"2024-01-01T14:05:00+02:00", false},
                                           {"soon", true}}) {
        SCOPED_TRACE(c.expiresAt);
        EXPECT_EQ((AuthToken{"t", c.expiresAt}.isTokenExpired()), c.expired);
    }
    const AuthToken token = AuthToken::fromJson(parseJson(R"({"expiresAt":"x","token":"secret"})"));
    // Keys come out in the record's own order, not that of the input, which had `expiresAt` first.
    EXPECT_EQ(writeJson(token.toJson()), R"({"token":"secret","expiresAt":"x"})");
    // The text form may end up in logs, so it must not contain the token.
    EXPECT_EQ(token.toString().find("secret"), std::string::npos);
    EXPECT_THROW(AuthToken::fromJson(parseJson(R"({"token":"t"})")), FormatException);
    EXPECT_THROW(AuthToken::fromJson(parseJson(R"({"token":1,"expiresAt":"x"})")), FormatException);
}

TEST(Command, ReadingAndWriting)
{
    const Json withoutId = parseJson(R"({"type":8.0,"payload":"AQID"})");
    const Command a = Command::fromJson(withoutId);
    const Command b = Command::fromJson(withoutId);
    // Without an id in the JSON each read makes a new one, so even the same input gives two
    // different commands. The length of 36 and the 4 at index 14 are the marks of a random
    // (version 4) UUID.
    EXPECT_NE(a.commandId, b.commandId);
    EXPECT_EQ(a.commandId.size(), 36u);
    EXPECT_EQ(a.commandId[14], '4');
    EXPECT_EQ(a.type, CommandType::forwardSecureElementDirective);
    EXPECT_EQ(a.uid, std::nullopt);
    EXPECT_EQ(writeJson(a.toJson()), R"({"commandId":")" + a.commandId + R"(","type":8,"payload":"AQID","uid":null})");
    // The payload is held as plain text and encoded on request: the two bytes of "hi" become
    // "aGk=" in Base64.
    EXPECT_EQ((Command{"id", CommandType::setTaxRates, "hi", "UID", std::nullopt}.commandPayload()), "aGk=");
    EXPECT_EQ(toString(CommandType::setTaxCoreEnv), "CommandType.setTaxCoreEnv");

    // A type of the back end's that is none of ours is kept, to be reported failed.
    const Command unknown = Command::fromJson(parseJson(R"({"commandId":"u","type":3,"payload":"p"})"));
    EXPECT_EQ(unknown.unknownType, std::optional<Json>(Json(3)));
    EXPECT_EQ(writeJson(unknown.toJson()), R"({"commandId":"u","type":3,"payload":"p","uid":null})");

    // In turn: null type, fractional type, no payload, numeric id, type as text. The 8.0 above is
    // accepted because it is a whole number; 8.5 is not.
    for (const char *bad : {R"({"type":null,"payload":""})", R"({"type":8.5,"payload":""})",
                            R"({"type":0})", R"({"type":0,"payload":"","commandId":5})", R"({"type":"0","payload":""})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Command::fromJson(parseJson(bad)), FormatException);
    }
}

TEST(CommandsResponse, ReadsOnlyArraysOfCommandObjects)
{
    EXPECT_TRUE(CommandsResponse::fromJson(parseJson("[]")).commands.empty());
    EXPECT_THROW(CommandsResponse::fromJson(parseJson(R"({"commands":[]})")), FormatException);
    EXPECT_THROW(CommandsResponse::fromJson(parseJson(R"([1])")), FormatException);
    const auto response = CommandsResponse::fromJson(parseJson(R"([{"commandId":"c","type":1,"payload":"p","uid":"u"}])"));
    // Reading and writing are not mirror images: the input is a bare array, while the output wraps
    // it in `commands`, a form that fromJson() rejects above.
    EXPECT_EQ(writeJson(response.toJson()), R"({"commands":[{"commandId":"c","type":1,"payload":"p","uid":"u"}]})");
}

TEST(AuditPackageResponse, StatusAndTexts)
{
    const auto verified = AuditPackageResponse::fromJson(parseJson(R"({"commands":[],"status":4.0})"));
    EXPECT_EQ(verified.status, 4);
    EXPECT_TRUE(verified.isSuccess());
    EXPECT_EQ(verified.toString(), "AuditPackageResponse{status: 4, isSuccess: true, message: Success}");
    EXPECT_EQ(writeJson(verified.toJson()), R"({"commands":[],"status":4})");
    EXPECT_THROW(AuditPackageResponse::fromJson(parseJson(R"({"status":4})")), FormatException);
    // A fractional status is cut to its whole part, unlike a command's type, where a fraction is
    // an error.
    EXPECT_EQ(AuditPackageResponse::fromJson(parseJson(R"({"commands":[],"status":1.9})")).status, 1);
    for (int unknown : {2, 7, 77, -1}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(AuditPackageResponse::getErrorMessage(unknown), "Unknown error with status code: " + std::to_string(unknown));
    }
    EXPECT_EQ(AuditPackageResponse::getErrorMessage(23), "Information about the E-SDC's Manufacturer Registration Code is missing");
    AuditPackageResponse refused;
    refused.status = 67;
    EXPECT_EQ(refused.getLogMessage(), "AuditPackageResponse: status=67, message=SDC time is out of the allowed range");
}

TEST(AuditRecords, ExecutionStatusAndProofOfAuditRequest)
{
    const CommandExecutionStatus status{"c1", true, DateTime::fromFields({2024, 2, 3, 4, 5, 6, 7, 0}, true)};
    EXPECT_EQ(writeJson(status.toJson()), R"({"commandId":"c1","success":true,"dateAndTime":"2024-02-03T04:05:06.007Z"})");
    const AuditRequestPayload request{"QUJD", "1000000000000", "0"};
    EXPECT_EQ(writeJson(request.toJson()), R"({"auditRequestPayload":"QUJD","limit":"1000000000000","sum":"0"})");
    // Only the payload is masked; limit and sum stay readable. Both are strings, hence the quotes
    // around them in the JSON.
    EXPECT_EQ(request.toString(), "ProofOfAuditRequest{auditRequestPayload: [encrypted], limit: 1000000000000, sum: 0}");
}
