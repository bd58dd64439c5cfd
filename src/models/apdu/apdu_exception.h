#pragma once

#include "models/apdu/apdu_errors.h"
#include "models/exceptions/app_exception.h"

namespace korvena {

// A card status that ends a card read; text form "APDUException: APDUErrors.cardLocked".
class APDUException : public AppException
{
public:
    explicit APDUException(APDUErrors error) : AppException("APDUException: " + korvena::toString(error)), m_error(error) {}
    [[nodiscard]] APDUErrors error() const noexcept { return m_error; }

private:
    APDUErrors m_error;
};

} // namespace korvena
