#pragma once

#include "utils/bytes.h"

#include <string>
#include <string_view>

namespace korvena {

struct Environment;
struct SignInvoiceResult;

namespace InvoiceResultBuilderMethods {

// The signed fields packed for the verification service, closed by the MD5 of all bytes before it.
[[nodiscard]] Bytes verificationData(const Environment &environment, const SignInvoiceResult &result);
// The environment's verification base followed by the percent-encoded Base64 of verificationData.
[[nodiscard]] std::string createVerificationUrl(const Environment &environment, const SignInvoiceResult &result);
// Appends the MD5 of all bytes of data to them, as the verification data closes.
void appendMd5(Bytes &data);
// Everything but letters, digits and - _ . ! ~ * ' ( ) as %XX with upper-case hexadecimal digits.
[[nodiscard]] std::string percentEncode(std::string_view text);

} // namespace InvoiceResultBuilderMethods

} // namespace korvena
