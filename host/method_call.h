/*
 * Carries one decoded call to its handler: both parts are moved in, and the accessors return
 * references that are valid only while the object lives.
 */
#pragma once

#include "host/codec_value.h"

#include <string>

namespace korvena::host {

class MethodCall
{
public:
    MethodCall(std::string methodName, CodecValue arguments)
        : m_methodName(std::move(methodName)), m_arguments(std::move(arguments))
    {
    }

    [[nodiscard]] const std::string &methodName() const { return m_methodName; }
    // Null when the caller gave none.
    [[nodiscard]] const CodecValue &arguments() const { return m_arguments; }

private:
    std::string m_methodName;
    CodecValue m_arguments;
};

} // namespace korvena::host
