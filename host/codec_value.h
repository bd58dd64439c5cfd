#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvena::host {

class CodecValue;
using CodecList = std::vector<CodecValue>;
// Maps keep the order they were built in and allow keys of any type, as the codec does.
using CodecMap = std::vector<std::pair<CodecValue, CodecValue>>;

// One value of the standard method-call encoding: null, bool, 32/64-bit integer, double,
// UTF-8 text, list or map.
class CodecValue
{
public:
    using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, CodecList,
                                 CodecMap>;

    CodecValue() = default;
    CodecValue(std::nullptr_t) {}
    CodecValue(bool value) : m_value(value) {}
    CodecValue(std::int32_t value) : m_value(value) {}
    CodecValue(std::int64_t value) : m_value(value) {}
    CodecValue(double value) : m_value(value) {}
    CodecValue(std::string value) : m_value(std::move(value)) {}
    CodecValue(const char *value) : m_value(std::string(value)) {}
    CodecValue(CodecList value) : m_value(std::move(value)) {}
    CodecValue(CodecMap value) : m_value(std::move(value)) {}

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    [[nodiscard]] const bool *toBool() const { return std::get_if<bool>(&m_value); }
    [[nodiscard]] const std::int32_t *toInt32() const { return std::get_if<std::int32_t>(&m_value); }
    [[nodiscard]] const std::int64_t *toInt64() const { return std::get_if<std::int64_t>(&m_value); }
    [[nodiscard]] const double *toDouble() const { return std::get_if<double>(&m_value); }
    [[nodiscard]] const std::string *toString() const { return std::get_if<std::string>(&m_value); }
    [[nodiscard]] const CodecList *toList() const { return std::get_if<CodecList>(&m_value); }
    [[nodiscard]] const CodecMap *toMap() const { return std::get_if<CodecMap>(&m_value); }

    // The value under a text key of a map, or null when this is no map or the key is missing.
    [[nodiscard]] const CodecValue *find(std::string_view key) const;

    [[nodiscard]] const Variant &variant() const { return m_value; }
    bool operator==(const CodecValue &other) const = default;

private:
    Variant m_value;
};

} // namespace korvena::host
