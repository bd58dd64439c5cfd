#pragma once

#include <array>
#include <string>

namespace korvena {

// The per-card data folders inside the card's folder, each named exactly like the value.
enum class DataType { outbox, response, bad, trash };

namespace DataTypeX {
inline constexpr std::array<DataType, 4> values = {DataType::outbox, DataType::response, DataType::bad, DataType::trash};
// The folder name: "outbox", "response", "bad", "trash".
[[nodiscard]] std::string name(DataType type);
// Created beside the others and left empty.
inline constexpr const char *sentFolder = "sent";
} // namespace DataTypeX

// "DataType." + the value's name.
[[nodiscard]] std::string toString(DataType type);

} // namespace korvena
