// Invoice intake, both validation stages and the tax calculation, for a small and a full invoice.
#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_request_methods.h"
#include "models/esdc/invoice_request_validation.h"
#include "models/esdc/tax_config.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace korvena;

namespace {

// Builds a fixed tax configuration and a synthetic invoice of a chosen size, then times how long
// the invoice takes to become a validated request with its tax categories and amount worked out.
// Both benchmarks share process() for that path; one hands it a parsed document and the other
// parses the text in each iteration, so the difference between them is the cost of parsing. The
// item labels A to D all come from the rates configured here, so a label changed in one place has
// to be changed in the other.
TaxConfig taxConfig()
{
    return TaxConfig::fromJson(parseJson(R"({"taxRateGroups": [{"validFrom": "2020-01-01T00:00:00Z", "groupId": 1,
        "taxCategories": [
          {"name": "VAT", "categoryType": 0, "orderId": 1, "taxRates": [{"label": "A", "rate": 20}, {"label": "B", "rate": 10}]},
          {"name": "Excise", "categoryType": 1, "orderId": 2, "taxRates": [{"label": "C", "rate": 5}]},
          {"name": "Eco", "categoryType": 2, "orderId": 3, "taxRates": [{"label": "D", "rate": 0.5}]}]}]})"));
}

// Labels repeat every 4 items, prices every 17 and quantities every 3, so the lines vary but each
// run gets the same invoice. Item 5, for example, has label B, price 15.25 and quantity 3, which
// makes a total of 45.75.
Json invoiceJson(int itemCount)
{
    // A null second entry means that the item carries one label only.
    static const char *labelSets[][2] = {{"A", nullptr}, {"B", nullptr}, {"C", "A"}, {"D", "B"}};
    Json items = Json::array();
    double total = 0;
    for (int i = 0; i < itemCount; ++i) {
        const auto &labels = labelSets[i % 4];
        Json labelList = Json::array({labels[0]});
        if (labels[1])
            labelList.push_back(labels[1]);
        const double price = 10.25 + i % 17;
        const double quantity = 1 + i % 3;
        // Adding 10000 keeps the number at five digits for the sizes used here, so each gtin has
        // 13 digits.
        items.push_back({{"name", "Article number " + std::to_string(i)}, {"gtin", "86000000" + std::to_string(10000 + i)},
                         {"labels", labelList}, {"quantity", quantity}, {"unitPrice", price},
                         {"totalAmount", price * quantity}});
        total += price * quantity;
    }
    // The payment is the total rounded down to a whole number: 10 items come to 281.75 and are
    // paid with 281.
    return Json{{"invoiceType", "Normal"}, {"transactionType", "Sale"}, {"cashier", "Ana"},
                {"invoiceNumber", "POS-2025-0001"}, {"dateAndTimeOfIssue", "2025-03-01T10:15:30.123Z"},
                {"items", items}, {"payment", Json::array({{{"amount", std::floor(total)}, {"paymentType", "Cash"}}})}};
}

void process(const Json &json, const TaxConfig &config)
{
    const InvoiceRequest request = InvoiceRequest::fromJson(json);
    InvoiceRequestValidation::validate(request, config);
    benchmark::DoNotOptimize(InvoiceRequestMethods::getAppliedTaxCategories(request, config));
    benchmark::DoNotOptimize(InvoiceRequestMethods::calculateInvoiceAmount(request));
}

void BM_Intake(benchmark::State &state)
{
    const TaxConfig config = taxConfig();
    const Json json = invoiceJson(static_cast<int>(state.range(0)));
    process(json, config); // fails loudly here if the sample is not valid
    for (auto _ : state)
        process(json, config);
    // An item here is a whole invoice, so the reported rate is invoices per second whatever the
    // number of lines.
    state.SetItemsProcessed(state.iterations());
}

void BM_IntakeFromText(benchmark::State &state)
{
    const TaxConfig config = taxConfig();
    // The text is written once before the loop, so only reading it is measured.
    const std::string text = writeJson(invoiceJson(static_cast<int>(state.range(0))));
    for (auto _ : state)
        process(parseJson(text), config);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_Intake)->Arg(10)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntakeFromText)->Arg(10)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
