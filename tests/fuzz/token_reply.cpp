// The token endpoint's body, as the plug-in hands it to korvena after the card's TLS hand-shake.
#include "fuzz_support.h"

#include "models/exceptions/app_exception.h"
#include "services/card/secure_element_service.h"

using namespace korvena;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const AuthToken token = SecureElementService::readTokenReply(std::string(fuzz::text(data, size)));
        KORVENA_FUZZ_CHECK(!token.token.empty() && token.token.size() <= SecureElementService::maxTokenBytes);
        (void)token.isTokenExpired();
        (void)token.toString();
    } catch (const FormatException &) {
    }
    return 0;
}
