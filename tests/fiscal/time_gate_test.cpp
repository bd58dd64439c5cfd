/*
 * Tests the clock check made before an invoice is signed, with a time service whose measured
 * offset the test chooses. A test sets the offset, awaits initialize on the time service and then
 * calls checkTime. For a refusal it hands the caught exception to recordFailure and reads the
 * error log back.
 */
#include "fiscal/fiscal_fixture.h"

#include "models/exceptions/app_exception.h"
#include "services/taxcore/invoice_service.h"
#include "services/registry/service_locator.h"
#include "services/system/error_log_service.h"
#include "services/time_service.h"
#include "support/await_task.h"

#include <QDate>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

// A time service whose one server answers with a fixed offset.
class TimeGateTest : public test::FiscalTest
{
protected:
    void registerOwnServices() override
    {
        serviceLocator().registerLazySingleton<TimeService>(u"TimeService"_s, [this] {
            // The measuring function ignores the server it is given and returns the fixture's
            // offset, so the address is never contacted by it. It reads the member through this at
            // the time of the call, so a test can still set the offset after registration, but
            // must do so before initialize.
            return std::make_shared<TimeService>(QList<NtpServer>{{u"127.0.0.1"_s, 123}},
                                                 [this](NtpServer) -> QCoro::Task<SntpMeasurement> {
                                                     co_return SntpMeasurement{offset, 1000};
                                                 });
        });
    }

    // In microseconds: 5'000'000 is five seconds.
    std::int64_t offset = 0;
};

} // namespace

TEST_F(TimeGateTest, AClockTooFarFromNetworkTimeIsRefusedWithTwoEntries)
{
    // As 3600 seconds this is twice the allowed 30 minutes, which are 1800 seconds.
    offset = 3'600'000'000; // one hour
    awaitTask(serviceLocator().get<TimeService>()->initialize());
    const Invoice invoice = sampleInvoice("N-1");

    // Kept as a pointer because the same exception is needed twice, for its text and for
    // recordFailure.
    std::exception_ptr failure;
    try {
        awaitTask(InvoiceService::instance().checkTime(invoice.request, "req-1"));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(exceptionText(failure),
              "Exception: Time synchronization error: Device time is off by 3600 seconds. Maximum allowed offset is 30 minutes");
    awaitTask(InvoiceService::instance().recordFailure(invoice.request, "req-1", failure));

    const std::vector<ErrorLogEntry> gate = test::errorLogEntries("FISCALIZATION_ERROR");
    // An assertion that stops the test, since the first entry is indexed next.
    ASSERT_EQ(gate.size(), 1u);
    EXPECT_EQ(gate[0].message,
              "Time synchronization validation failed: Device time is off by 3600 seconds. Maximum allowed offset is 30 minutes");
    EXPECT_EQ(gate[0].errorCode, "TIME_SYNC_FAILED");
    EXPECT_EQ(gate[0].level, ErrorLogLevel::error);
    EXPECT_EQ(gate[0].requestPayload, writeJson(invoice.request.toJson()));
    EXPECT_EQ(writeJson(*gate[0].metadata), R"({"requestId":"req-1"})");

    const std::vector<ErrorLogEntry> failed = test::errorLogEntries("INVOICE_REQUEST_FAILED");
    ASSERT_EQ(failed.size(), 1u);
    // This entry carries the whole exception text, "Exception: " prefix included, while the gate's
    // entry words the same offset its own way.
    EXPECT_EQ(failed[0].message, "Invoice fiscalization failed: " + exceptionText(failure));
    EXPECT_EQ(writeJson(*failed[0].metadata), R"({"requestId":"req-1"})");
}

TEST_F(TimeGateTest, ASynchronisedClockPasses)
{
    // Five seconds is well within the 1800 allowed, so the check must neither throw nor leave a
    // gate entry in the log.
    offset = 5'000'000;
    awaitTask(serviceLocator().get<TimeService>()->initialize());
    EXPECT_NO_THROW(awaitTask(InvoiceService::instance().checkTime(sampleInvoice("N-1").request, "req-2")));
    EXPECT_TRUE(test::errorLogEntries("FISCALIZATION_ERROR").empty());
}
