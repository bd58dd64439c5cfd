/*
 * Decodes the card's 14-byte amount answer into two integers and presents them as rounded amounts.
 * The raw values count ten-thousandths: 123456 is 12.3456 before rounding.
 */
#include "models/card/amount_status.h"

#include "models/exceptions/app_exception.h"
#include "utils/extensions.h"
#include "utils/json_writer.h"

namespace korvena {

namespace {
std::int64_t read7(std::span<const std::uint8_t> bytes)
{
    // High byte first: 01 E2 40 at the end gives 123456. Seven bytes fill 56 bits, so the signed
    // result cannot turn negative.
    std::uint64_t value = 0;
    for (const std::uint8_t b : bytes)
        value = (value << 8) | b;
    return static_cast<std::int64_t>(value);
}
} // namespace

AmountStatus AmountStatus::fromBytes(std::span<const std::uint8_t> bytes)
{
    // The exact size keeps both subspan calls within bounds.
    if (bytes.size() != 14)
        throw ArgumentError("Amount status data must be exactly 14 bytes long");
    return {read7(bytes.subspan(0, 7)), read7(bytes.subspan(7, 7))};
}

double AmountStatus::sumAmount() const
{
    return DoubleExtension::halfRoundUp2(static_cast<double>(sum) / 10000.0);
}

double AmountStatus::sumLimit() const
{
    return DoubleExtension::halfRoundUp2(static_cast<double>(limit) / 10000.0);
}

std::string AmountStatus::displayText() const
{
    return numberToText(sumAmount()) + " / " + numberToText(sumLimit());
}

} // namespace korvena
