// The signed result of a 10-item invoice: builder, result record and its JSON text, with the QR
// image and the receipt; and the QR image alone.
#include "card_models/fixtures.h"
#include "models/esdc/invoice_result_builder.h"
#include "models/esdc/qr_code.h"
#include "models/esdc/verification_url.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

using namespace korvena;

namespace {
// Measures what follows signing: turning a request, a sign result and an environment into the JSON
// text of the invoice result, and separately making the QR image from a verification URL. The
// inputs come from the shared test samples and are prepared before the loops. The work runs as
// QCoro tasks that each iteration waits for, which is why main creates the application object
// before it runs the benchmarks.
InvoiceRequest tenItems()
{
    InvoiceRequest request = test::sampleRequest();
    request.items->clear();
    for (int i = 0; i < 10; ++i) {
        request.items->push_back({.gtin = "0987654321098", .labels = std::vector<std::string>{"A"},
                                  .name = "Article number " + std::to_string(i + 1), .quantity = 1.0 + i,
                                  .totalAmount = 12.5 * (1.0 + i), .unitPrice = 12.5});
    }
    // The quantities 1 to 10 add up to 55, and 55 * 12.5 = 687.5, so the payment matches the items
    // exactly.
    request.payment = std::vector<InvoicePayment>{{.amount = 687.5, .paymentType = PaymentType::card}};
    return request;
}

void BM_InvoiceResult(benchmark::State &state)
{
    const InvoiceRequest request = tenItems();
    SignInvoiceResult signResult = test::sampleSignResult();
    // Has to equal the sum of the items in tenItems(); change both together.
    signResult.totalAmount = 687.5;
    const Environment environment = test::sampleEnvironment();
    for (auto _ : state) {
        // A new builder for each iteration, so nothing gathered for one result carries over into
        // the next.
        InvoiceResultBuilder builder;
        QCoro::waitFor(builder.withData(request, signResult, environment));
        const std::string text = writeJson(builder.build().toJson());
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_InvoiceResult)->Unit(benchmark::kMicrosecond);

void BM_QrCode(benchmark::State &state)
{
    const std::string url = InvoiceResultBuilderMethods::createVerificationUrl(test::sampleEnvironment(),
                                                                               test::sampleSignResult());
    for (auto _ : state) {
        std::optional<std::string> image = QCoro::waitFor(InvoiceResultBuilderMethods::generateQRCodeBytes(url));
        benchmark::DoNotOptimize(image);
    }
    // The cost of the image depends on how much text it holds, so the URL's length is reported
    // beside the time.
    state.SetLabel(std::to_string(url.size()) + "-character URL");
}
BENCHMARK(BM_QrCode)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);    // the builder's task runs on an event loop
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
