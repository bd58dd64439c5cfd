#pragma once

#include "host/binary_messenger.h"
#include "host/method_call.h"
#include "host/method_result.h"

#include <functional>
#include <memory>
#include <string>

namespace korvena::host {

class StandardMethodCodec;

using MethodCallHandler = std::function<void(const MethodCall &call, std::unique_ptr<MethodResult> result)>;

// A named channel of method calls over a messenger, in the standard method-call encoding.
// The handler is kept by the messenger: the channel object may go away once it is installed.
class MethodChannel
{
public:
    MethodChannel(BinaryMessenger *messenger, std::string name, const StandardMethodCodec *codec);

    [[nodiscard]] const std::string &name() const { return m_name; }
    void setMethodCallHandler(MethodCallHandler handler);

private:
    BinaryMessenger *m_messenger;
    std::string m_name;
};

} // namespace korvena::host
