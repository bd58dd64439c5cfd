// Reply bodies and statuses: by response code, by kind of failure, and as the client receives them.
#include "server_test_support.h"

#include "models/exceptions/error_response.h"
#include "models/exceptions/protocol_exception.h"
#include "models/exceptions/validation_exception.h"
#include "server/api_response_handler.h"
#include "utils/json_writer.h"

#include <QCoroTimer>

#include <functional>

using namespace Qt::StringLiterals;
using namespace korvena;
using namespace korvena::test;

namespace {

// As std::string the body compares directly with the expected literals and with writeJson(), and
// is printed readably on a mismatch.
std::string body(const ApiResponse &response)
{
    return response.body.toStdString();
}

TEST(ApiReplies, StatusAndMessageFollowTheResponseCode)
{
    // One row gives the response code, the HTTP status it maps to and the message. Row 2400
    // expects status 503 and the body {"message":"Device is not
    // configured","modelState":[{"property":"","errors":["2400"]}]}.
    struct Case { int code; int status; const char *message; };
    const Case cases[] = {
        // A failure carrying a code of the information or warning class is never answered 2xx.
        {0, 500, "Success"}, {100, 500, "PIN verified successfully"}, {1300, 422, "Operation failed"},
        {1500, 401, "PIN authentication required"}, {1999, 500, "Operation failed"}, {2100, 401, "Invalid PIN"},
        {2110, 401, "Card is locked"}, {2220, 400, "Failed to communicate with secure element"},
        {2240, 503, "Secure element counter has reached its limit"}, {2310, 400, "Operation failed"},
        {2320, 422, "Maximum number of tax categories exceeded"}, {2330, 422, "Maximum amount limit exceeded"},
        {2340, 422, "Invalid invoice data"}, {2350, 422, "Audit has not been started"},
        {2360, 422, "Fiscalization is disabled by the system"}, {2370, 422, "Invalid audit identification"},
        {2400, 503, "Device is not configured"}, {2500, 502, "Network error occurred"},
        {2800, 422, "Operation failed"}, {2801, 422, "Operation failed"}, {2805, 422, "Operation failed"},
        {2808, 422, "Operation failed"},
        // codes outside the known set, by class
        {555, 500, "Operation failed"}, {1400, 500, "Operation failed"}, {2999, 500, "Operation failed"},
        {3100, 500, "Operation failed"}, {4000, 500, "Operation failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // The cast also lets through numbers outside the known set, such as 555 or 4000, which the
        // last rows need.
        const auto code = static_cast<ResponseCode>(c.code);
        EXPECT_EQ(ApiResponseHandler::statusForCode(code), c.status);
        // With neither status nor request id given, the reply must take its status from
        // statusForCode() and carry no RequestId header.
        const ApiResponse reply = ApiResponseHandler::fromProtocolException(ProtocolException(code));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(body(reply), writeJson(Json{{"message", c.message},
                                              {"modelState", {{{"property", ""}, {"errors", {formattedCode(code)}}}}}}));
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_FALSE(reply.hasHeader("RequestId"));
    }
    // A status passed explicitly wins over the mapping: pinNotOK alone would give 401, here it
    // gives 500.
    EXPECT_EQ(ApiResponseHandler::fromProtocolException(ProtocolException(ResponseCode::pinNotOK), 500, u"R1"_s).status, 500);
}

TEST(ApiReplies, SuccessHeadersAndBody)
{
    // A null Json means no body at all, not the text null.
    ApiResponse empty = ApiResponseHandler::success(nullptr, u"ABC"_s);
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.isEmpty());
    EXPECT_EQ(empty.header("Content-Type"), "application/json");
    EXPECT_EQ(empty.header("RequestId"), "ABC");
    EXPECT_FALSE(ApiResponseHandler::success(nullptr, u""_s).hasHeader("RequestId"));
    // Content-Type and RequestId and nothing more; an empty id, as in the line above, adds no
    // header.
    EXPECT_EQ(empty.headers.size(), 2);

    EXPECT_EQ(body(ApiResponseHandler::success(Json("0100"))), R"("0100")");
    // Keys stay in the order given (b, a, n) and are not sorted, a whole double keeps its .0, and
    // č is written as it is instead of as an escape.
    EXPECT_EQ(body(ApiResponseHandler::success(Json{{"b", 2.0}, {"a", "č"}, {"n", 1e-7}})), R"({"b":2.0,"a":"č","n":1e-7})");
}

TEST(ApiReplies, ValidationErrorKeepsTheFirstPropertyAndDeduplicates)
{
    // Rules shown by the rows: only the first property is kept, so payment falls away behind
    // cashier. Errors of later entries with that same property are merged without repeats, so a
    // with 1 and then 3, 1 gives 1, 3. Message parts are split at a semicolon plus a space and
    // keep their first place: "A; B; A; C; B" becomes "A; B; C", while in "X;Y; X" the parts are
    // "X;Y" and "X" and nothing repeats. Without errors there is no modelState.
    struct Case { std::vector<ModelError> errors; std::string message; std::string expected; };
    const std::vector<Case> cases = {
        {{{"cashier", {"2800", "2805"}}, {"payment", {"2800"}}}, "m",
         R"({"message":"m","modelState":[{"property":"cashier","errors":["2800","2805"]}]})"},
        {{{"items[0].name", {"2801"}}, {"items[0].name", {"2801", "2803"}}}, "m",
         R"({"message":"m","modelState":[{"property":"items[0].name","errors":["2801","2803"]}]})"},
        {{{"a", {"1"}}, {"b", {"2"}}, {"a", {"3", "1"}}}, "A; B; A; C; B",
         R"({"message":"A; B; C","modelState":[{"property":"a","errors":["1","3"]}]})"},
        {{}, "The request is invalid.", R"({"message":"The request is invalid."})"},
        {{{"", {"2400"}}}, "X;Y; X", R"({"message":"X;Y; X","modelState":[{"property":"","errors":["2400"]}]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        const ApiResponse reply = ApiResponseHandler::validationError(c.errors, c.message, u"id-1"_s);
        EXPECT_EQ(reply.status, 422);
        EXPECT_EQ(body(reply), c.expected);
        EXPECT_EQ(reply.header("RequestId"), "id-1");
    }
}

TEST(ApiReplies, FixedReplies)
{
    const ApiResponse notFound = ApiResponseHandler::notFound();
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(body(notFound), R"({"message":"Environment parameters not available","modelState":[{"property":"","errors":["The requested resource was not found"]}]})");

    const ApiResponse bad = ApiResponseHandler::badRequest({"pin", {"PIN is required"}}, "PIN is required");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(body(bad), R"({"message":"PIN is required","modelState":[{"property":"pin","errors":["PIN is required"]}]})");

    // The code supplies the status 422 and the error entry 2800, while the message and the
    // property come from the caller.
    const ApiResponse empty = ApiResponseHandler::fromResponseCode(ResponseCode::fieldRequired, "Request body is empty",
                                                                   "body", u"K7"_s);
    EXPECT_EQ(empty.status, 422);
    EXPECT_EQ(empty.header("RequestId"), "K7");
    EXPECT_EQ(body(empty), R"({"message":"Request body is empty","modelState":[{"property":"body","errors":["2800"]}]})");

    // An empty error list leaves modelState out, and the status is passed through as given, even
    // one that no response code in the table maps to.
    const ApiResponse custom = ApiResponseHandler::fromModelErrors({}, "x", 418);
    EXPECT_EQ(custom.status, 418);
    EXPECT_EQ(body(custom), R"({"message":"x"})");
}

// Every kind of failure, through fromException and handleException.
struct FailureCase
{
    // Also sent as the request body over HTTP, where the handler looks the row up by it, so names
    // must be unique.
    const char *name;
    std::function<void()> raise;
    // Status from handleException(); fromException() without a status answers 500 for the same
    // failure.
    int handledStatus;
    std::string handledBody;
    std::string fromExceptionBody; // status 500
};

// Most rows expect one body from both functions. The error response row differs: handleException()
// gives its own message with code 2400 and status 422, while fromException() gives the general
// message with the text as the error. For the protocol rows the bodies agree and the statuses
// differ, 401 or 503 against 500.
std::vector<FailureCase> failureCases()
{
    // Shared by the rows whose own text must not reach the client: "bad", "boom" and the thrown 42
    // all end as this one sentence.
    const std::string unexpected = R"({"message":"An error occurred","modelState":[{"property":"","errors":["An unexpected error occurred"]}]})";
    const std::string notInitialized = R"({"message":"An error occurred","modelState":[{"property":"","errors":["Env is not initialized"]}]})";
    const std::string notConfigured = R"({"message":"Device is not configured","modelState":[{"property":"","errors":["2400"]}]})";
    return {
        {"general", [] { throw GeneralException("Env is not initialized"); }, 500, notInitialized, notInitialized},
        {"format", [] { throw FormatException("Unexpected character", "{x"); }, 500,
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["FormatException: Unexpected character: {x"]}]})",
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["FormatException: Unexpected character: {x"]}]})"},
        {"timeout", [] { throw TimeoutException("no answer"); }, 500,
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["TimeoutException: no answer"]}]})",
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["TimeoutException: no answer"]}]})"},
        {"socket", [] { throw SocketException("refused"); }, 500,
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["SocketException: refused"]}]})",
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["SocketException: refused"]}]})"},
        {"protocol", [] { throw ProtocolException(ResponseCode::deviceNotConfigured); }, 503, notConfigured, notConfigured},
        {"protocol pin", [] { throw ProtocolException(ResponseCode::pinNotOK); }, 401,
         R"({"message":"Invalid PIN","modelState":[{"property":"","errors":["2100"]}]})",
         R"({"message":"Invalid PIN","modelState":[{"property":"","errors":["2100"]}]})"},
        {"error response", [] { throw ErrorResponse::notConfigured(); }, 422,
         R"({"message":"Device not configured","modelState":[{"property":"","errors":["2400"]}]})",
         R"({"message":"An error occurred","modelState":[{"property":"","errors":["Device not configured"]}]})"},
        {"argument error", [] { throw ArgumentError("bad"); }, 500, unexpected, unexpected},
        {"state error", [] { throw StateError("bad"); }, 500, unexpected, unexpected},
        {"std exception", [] { throw std::runtime_error("boom"); }, 500, unexpected, unexpected},
        {"not an exception", [] { throw 42; }, 500, unexpected, unexpected},
    };
}

// An exception_ptr can hold anything thrown, including the plain int of the last row, which a
// catch by std::exception would miss.
std::exception_ptr capture(const std::function<void()> &raise)
{
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    // Reached only when raise() returns normally; the result is then a null pointer. Every row of
    // failureCases() throws.
    return {};
}

TEST(ApiReplies, EveryKindOfFailureGetsItsReply)
{
    for (const FailureCase &c : failureCases()) {
        SCOPED_TRACE(c.name);
        const std::exception_ptr error = capture(c.raise);
        const ApiResponse handled = ApiResponseHandler::handleException(error, "Test.handler", u"R-1"_s);
        EXPECT_EQ(handled.status, c.handledStatus);
        EXPECT_EQ(body(handled), c.handledBody);
        EXPECT_EQ(handled.header("RequestId"), "R-1");
        // Called without status or id: the same error that was mapped above now gives 500 and no
        // RequestId, which shows that the mapping belongs to handleException().
        const ApiResponse direct = ApiResponseHandler::fromException(error);
        EXPECT_EQ(direct.status, 500);
        EXPECT_EQ(body(direct), c.fromExceptionBody);
        EXPECT_FALSE(direct.hasHeader("RequestId"));
    }
}

// The same failures raised inside a handler after a wait, as the client sees them.
class RepliesOverHttp : public ServerFixture
{
protected:
    // Replaces the invoice route with one that fails on demand; the other routes keep their echo
    // handlers.
    ApiHandlers handlers() override
    {
        ApiHandlers slots = echoHandlers();
        slots.createInvoice = [](ApiRequest request) -> QCoro::Task<ApiResponse> {
            // The wait makes the coroutine resume from the event loop, so the failure is raised
            // after the call that started the handler has returned.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            const std::string kind = request.body.toStdString();
            // The table is rebuilt for each request; the range-for keeps the temporary vector
            // alive while c refers into it.
            for (const FailureCase &c : failureCases()) {
                if (kind == c.name) {
                    try {
                        c.raise();
                    } catch (...) {
                        // current_exception() must be taken inside the catch block, and co_return
                        // is allowed there while co_await is not.
                        co_return ApiResponseHandler::handleException(std::current_exception(),
                                                                      "InvoiceController.createInvoice", u"abc"_s);
                    }
                }
            }
            // Reached when the body names no row.
            co_return ApiResponseHandler::success(nullptr);
        };
        return slots;
    }
};

TEST_F(RepliesOverHttp, FailuresReachTheClientWithStatusHeadersAndBody)
{
    for (const FailureCase &c : failureCases()) {
        SCOPED_TRACE(c.name);
        // The row's name is the whole body; it isn't JSON, and the handler compares it as plain
        // text.
        const HttpReply reply = request("POST", u"/api/v3/invoices"_s, c.name);
        EXPECT_EQ(reply.status, c.handledStatus);
        EXPECT_EQ(reply.body.toStdString(), c.handledBody);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.header("RequestId"), "abc");
    }
    // No row is called fine, so the loop falls through to the success reply. Its empty body must
    // still be announced with Content-Length 0, or a client on an open connection could not tell
    // where the reply ends.
    const HttpReply ok = request("POST", u"/api/v3/invoices"_s, "fine");
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.body.isEmpty());
    EXPECT_EQ(ok.header("Content-Length"), "0");
}

} // namespace
