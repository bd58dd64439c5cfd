#pragma once

#include "utils/json_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small readers shared by the records' fromJson. Wrong types fail with FormatException naming the key.
namespace korvena::JsonFields {

[[nodiscard]] inline bool isInteger(const Json &value) { return value.is_number_integer(); }
// A word for the value's JSON type, for messages ("text", "double", "boolean", "list", "object", "null").
[[nodiscard]] std::string typeName(const Json &value);
// The decimal text of a JSON number: integers without a point, others through numberToText (1234, 12.5, 2.0).
[[nodiscard]] std::string numberText(const Json &number);
// The member of an object, or nullptr when the key is missing or the value is null.
[[nodiscard]] const Json *member(const Json &object, std::string_view key);

// The member of an object, or a null value when the key is missing.
[[nodiscard]] const Json &valueOf(const Json &object, std::string_view key);

// An optional value as JSON, null when absent.
template<typename T>
[[nodiscard]] Json optionalJson(const std::optional<T> &value)
{
    return value ? Json(*value) : Json();
}

// Absent or null gives std::nullopt; a value of another type fails.
[[nodiscard]] std::optional<std::string> optionalText(const Json &object, std::string_view key);
[[nodiscard]] std::optional<double> optionalDouble(const Json &object, std::string_view key);
// A JSON number turned into an integer by dropping any fraction.
[[nodiscard]] std::optional<std::int64_t> optionalInteger(const Json &object, std::string_view key);

// Missing keys fail as well as values of another type (null included).
[[nodiscard]] const std::string &requiredText(const Json &object, std::string_view key);
[[nodiscard]] double requiredDouble(const Json &object, std::string_view key);
[[nodiscard]] std::int64_t requiredInteger(const Json &object, std::string_view key);
// As requiredInteger / optionalInteger, failing for values outside the range of int.
[[nodiscard]] int requiredInt(const Json &object, std::string_view key);
[[nodiscard]] std::optional<int> optionalInt(const Json &object, std::string_view key);
[[nodiscard]] const Json &requiredArray(const Json &object, std::string_view key);
void requireObject(const Json &value, std::string_view what);

} // namespace korvena::JsonFields
