#pragma once

#include "host/codec_value.h"

#include <QString>

namespace korvena {

// What a method call on a plug-in channel ended with: a decoded value, an error, or not implemented.
struct MethodResponse
{
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    host::CodecValue value;
    QString code;
    QString message;
    host::CodecValue details;

    [[nodiscard]] bool isSuccess() const { return kind == Kind::success; }
    [[nodiscard]] bool isError() const { return kind == Kind::error; }
    [[nodiscard]] bool isNotImplemented() const { return kind == Kind::notImplemented; }
};

} // namespace korvena
