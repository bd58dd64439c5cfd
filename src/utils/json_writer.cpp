/*
 * Turns JSON values into compact text and reads text back under a depth limit. The two-argument
 * writeJson walks a value recursively and appends to one shared string, so nested parts need no
 * temporary strings of their own; texts and keys go through writeString, doubles through
 * numberToText. A non-finite double or a binary value ends the walk with std::domain_error, and
 * what was appended before it stays in the caller's string.
 */
#include "utils/json_writer.h"

#include "models/exceptions/app_exception.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace korvena {

std::string numberToText(double value)
{
    if (!std::isfinite(value))
        throw std::domain_error("number has no JSON form");
    // -0.0 compares equal to 0, and the value < 0 test below is false for it, so only signbit can
    // keep its sign.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits and the decimal exponent, from std::to_chars' scientific form.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buffer, result.ptr - buffer);
    const std::size_t e = sci.find('e');
    std::string digits;
    digits += sci[0];
    // The mantissa has a fraction only when 'e' stands past index 2: "1.25e+02" gives the digits
    // "125", while "1e-07" gives just "1".
    if (e > 2)
        digits.append(sci.substr(2, e - 2));
    int exponent = 0;
    // std::from_chars takes a leading '-' but not a '+', so the plus is stepped over: "e+03" gives
    // 3, "e-07" gives -7.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    // ECMAScript: k digits, n = exponent + 1 is the position of the decimal point.
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    std::string out;
    if (value < 0)
        out += '-';
    // Whole numbers: 1500 has digits "15" and n = 4, so two zeros are added, giving "1500.0".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        // Here k > n, so at least one digit follows the point: 12.5 has digits "125" and n = 2.
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.00015 has digits "15" and n = -3, so three zeros go between the point and the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // 1.5e-7 has digits "15" and n = -6; the exponent written is n - 1 = -7, its sign apart
        // and without padding zeros.
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

namespace {

// The argument is unsigned because UTF-8 bytes from 0x80 up would be negative in a signed char and
// pass for control characters.
bool needsEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

void writeString(const std::string &text, std::string &out)
{
    out += '"';
    const char *run = text.data();
    const char *const end = run + text.size();
    while (run != end) {
        // Plain characters go in as one piece: a QR image's Base64 is thousands of them.
        const char *stop = run;
        while (stop != end && !needsEscape(static_cast<unsigned char>(*stop)))
            ++stop;
        out.append(run, stop);
        if (stop == end)
            break;
        const auto c = static_cast<unsigned char>(*stop);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            // The longest result is a backslash, 'u', four hex digits and the terminating zero, 7
            // bytes in all.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        }
        run = stop + 1;
    }
    out += '"';
}

} // namespace

void writeJson(const Json &value, std::string &out)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        out += numberToText(value.get<double>());
        break;
    case Json::value_t::string:
        writeString(value.get_ref<const std::string &>(), out);
        break;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            if (!first)
                out += ',';
            first = false;
            writeJson(element, out);
        }
        out += ']';
        break;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &[key, element] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            writeString(key, out);
            out += ':';
            writeJson(element, out);
        }
        out += '}';
        break;
    }
    case Json::value_t::binary:
        throw std::domain_error("binary values have no JSON text form");
    }
}

std::string writeJson(const Json &value)
{
    std::string out;
    writeJson(value, out);
    return out;
}

Json parseJson(std::string_view text)
{
    // Copies, comparisons and writers of JSON values recurse once per level: nesting that no
    // record of ours comes near is refused before it can run them off the end of the stack.
    return Json::parse(text, [](int depth, Json::parse_event_t event, Json &) {
        // The parser counts the outermost container as depth 0, so 64 nested levels pass and the
        // start of a 65th throws. Scalars inside the deepest allowed level are not affected.
        if (depth >= maxJsonDepth
            && (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
            throw FormatException("JSON nested deeper than " + std::to_string(maxJsonDepth) + " levels");
        return true;
    });
}

} // namespace korvena
