#pragma once

#include "host/codec_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvena::host {

using ByteBuffer = std::vector<std::uint8_t>;

struct MethodCallMessage
{
    std::string method;
    CodecValue arguments;
};

// A decoded reply envelope. An empty message is "not implemented".
struct MethodReplyMessage
{
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    CodecValue value; // success
    std::string code; // error
    std::string message;
    CodecValue details;
};

// The one codec of method channels. Every value is a type byte followed by its payload;
// integers and doubles are little-endian, texts, lists and maps carry a 32-bit length.
// Decoding never trusts its input: malformed bytes give no value instead of a crash.
class StandardMethodCodec
{
public:
    [[nodiscard]] static ByteBuffer encodeValue(const CodecValue &value);
    [[nodiscard]] static std::optional<CodecValue> decodeValue(const std::uint8_t *data, std::size_t size);

    [[nodiscard]] static ByteBuffer encodeMethodCall(const MethodCallMessage &call);
    [[nodiscard]] static std::optional<MethodCallMessage> decodeMethodCall(const std::uint8_t *data, std::size_t size);

    [[nodiscard]] static ByteBuffer encodeSuccessEnvelope(const CodecValue &value);
    [[nodiscard]] static ByteBuffer encodeErrorEnvelope(const std::string &code, const std::string &message,
                                                        const CodecValue &details);
    // Empty bytes decode as not implemented.
    [[nodiscard]] static std::optional<MethodReplyMessage> decodeEnvelope(const std::uint8_t *data, std::size_t size);
};

} // namespace korvena::host
