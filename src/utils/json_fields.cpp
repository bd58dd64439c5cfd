/*
 * Reads typed values out of parsed JSON and throws FormatException when one does not fit. The
 * optional readers go through member, so a missing key, a null and a non-object all count as
 * absent. The required readers search the object directly, so a null reaches the type test and
 * fails there, and a non-object is reported as a missing key; requireObject gives the clearer
 * message when called first. Integers of both families pass through truncated, and the int forms
 * then through narrowed.
 */
#include "utils/json_fields.h"

#include "models/exceptions/app_exception.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvena::JsonFields {

namespace {
[[noreturn]] void wrongType(std::string_view key, const char *expected, const Json &value)
{
    throw FormatException("Expected " + std::string(expected) + " for \"" + std::string(key) + "\", got "
                          + typeName(value));
}

[[noreturn]] void missing(std::string_view key)
{
    throw FormatException("Missing key \"" + std::string(key) + "\"");
}

// The caller must have checked that the value is a number. Integers are taken as they are, without
// a detour through double, which would lose digits above 2^53.
std::int64_t truncated(std::string_view key, const Json &value)
{
    // Tested first because is_number_integer is true for unsigned values too. 9223372036854775808
    // is one above INT64_MAX and is refused, as the cast would turn it negative.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            wrongType(key, "a 64-bit integer", value);
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. The limit lies just
    // below 2^63, about 9.22e18, and the negated comparison also refuses NaN.
    const double number = value.get<double>();
    // Casting a value outside the range would be undefined.
    if (!(std::fabs(number) < 9.2e18))
        wrongType(key, "a 64-bit integer", value);
    return static_cast<std::int64_t>(number);
}
} // namespace

std::string typeName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "double";
    case Json::value_t::string: return "text";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "object";
    default: return "binary";
    }
}

std::string numberText(const Json &number)
{
    // Unsigned comes before the general integer test, so 18446744073709551615 keeps its value
    // instead of being read as signed.
    if (number.is_number_unsigned())
        return std::to_string(number.get<std::uint64_t>());
    if (number.is_number_integer())
        return std::to_string(number.get<std::int64_t>());
    return numberToText(number.get<double>());
}

const Json *member(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into the object, so it is valid only while that object lives and the member stays in
    // place.
    return &*it;
}

const Json &valueOf(const Json &object, std::string_view key)
{
    // One shared null gives the function something lasting to refer to when there is no member. A
    // key present with null looks the same to the caller.
    static const Json null;
    if (!object.is_object())
        return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::optional<std::string> optionalText(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a text", *value);
    return value->get<std::string>();
}

std::optional<double> optionalDouble(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    // No conversion is tried: the text "12" and the value true both fail.
    if (!value->is_number())
        wrongType(key, "a number", *value);
    return value->get<double>();
}

std::optional<std::int64_t> optionalInteger(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongType(key, "a number", *value);
    return truncated(key, *value);
}

const std::string &requiredText(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end())
        missing(key);
    if (!it->is_string())
        wrongType(key, "a text", *it);
    // Refers to the string inside the object, without a copy; the object must outlive the use of
    // the result.
    return it->get_ref<const std::string &>();
}

double requiredDouble(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end())
        missing(key);
    if (!it->is_number())
        wrongType(key, "a number", *it);
    return it->get<double>();
}

std::int64_t requiredInteger(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end())
        missing(key);
    if (!it->is_number())
        wrongType(key, "a number", *it);
    return truncated(key, *it);
}

namespace {
int narrowed(std::string_view key, std::int64_t value)
{
    // Checked before the cast, so 2147483648 throws instead of turning negative.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw FormatException("Value of \"" + std::string(key) + "\" is out of range");
    return static_cast<int>(value);
}
} // namespace

int requiredInt(const Json &object, std::string_view key)
{
    // The fraction is dropped before the range test, so 2147483647.9 passes as 2147483647.
    return narrowed(key, requiredInteger(object, key));
}

std::optional<int> optionalInt(const Json &object, std::string_view key)
{
    const std::optional<std::int64_t> value = optionalInteger(object, key);
    return value ? std::optional<int>(narrowed(key, *value)) : std::nullopt;
}

const Json &requiredArray(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end())
        missing(key);
    // Only the list itself is checked: an empty one passes, and the types of its elements are left
    // to the caller.
    if (!it->is_array())
        wrongType(key, "a list", *it);
    return *it;
}

void requireObject(const Json &value, std::string_view what)
{
    if (!value.is_object())
        throw FormatException("Expected an object for " + std::string(what) + ", got " + typeName(value));
}

} // namespace korvena::JsonFields
