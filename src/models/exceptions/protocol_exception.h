#pragma once

#include "models/exceptions/app_exception.h"
#include "models/response_code.h"

namespace korvena {

// A failed card, back-end or initialisation step; carries exactly one code, text form its wire form.
class ProtocolException : public AppException
{
public:
    explicit ProtocolException(ResponseCode code) : AppException(formattedCode(code)), m_code(code) {}
    [[nodiscard]] ResponseCode code() const noexcept { return m_code; }

private:
    ResponseCode m_code;
};

} // namespace korvena
