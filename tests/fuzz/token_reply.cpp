// The token endpoint's body, as the plug-in hands it to korvena after the card's TLS hand-shake.
#include "fuzz_support.h"

#include "models/exceptions/app_exception.h"
#include "services/card/secure_element_service.h"
#include "utils/date_time.h"

using namespace korvena;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const AuthToken token = SecureElementService::readTokenReply(std::string(fuzz::text(data, size)));
        KORVENA_FUZZ_CHECK(!token.token.empty() && token.token.size() <= SecureElementService::maxTokenBytes);
        (void)token.isTokenExpired();
        (void)token.toString();
        // A time that reads is written back as one that reads the same.
        const std::optional<DateTime> expiry = DateTime::tryParse(token.expiresAt);
        KORVENA_FUZZ_CHECK(expiry.has_value());
        const std::optional<DateTime> again = DateTime::tryParse(expiry->toIso8601());
        KORVENA_FUZZ_CHECK(again && again->microsecondsSinceEpoch() == expiry->microsecondsSinceEpoch());
    } catch (const FormatException &) {
    }
    return 0;
}
