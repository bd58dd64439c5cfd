// The card's answer to SIGN INVOICE (and READ LAST INVOICE), read by offsets into the signed
// result the invoice is built from.
#include "fuzz_support.h"

#include "models/se/sign_invoice_result.h"
#include "utils/json_writer.h"

#include <exception>

using namespace korvena;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> answer(data, size);
    (void)SignInvoiceResult::totalCounterIn(answer);
    try {
        const SignInvoiceResult result = SignInvoiceResult::buildFrom(0, answer, {});
        (void)writeJson(result.toJson());
        (void)result.invoiceCounterExtension();
        (void)result.getLocalizedInvoiceCounterExtension("sr-Cyrl-RS");
        (void)result.getLocalizedInvoiceCounterExtension("en-US");
        KORVENA_FUZZ_CHECK(SignInvoiceResult::totalCounterIn(answer) == result.totalCounter);
    } catch (const std::exception &) {
        // Refused: the signing fails with the card's answer named; callers take any failure.
    }
    return 0;
}
