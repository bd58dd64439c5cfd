#pragma once

#include "host/codec_value.h"
#include "host/binary_messenger.h"
#include "host/standard_method_codec.h"

#include <string>

namespace korvena::host {

// The one-shot answer to a method call: the first of success, error or notImplemented counts,
// later calls are ignored. Dropped without an answer, it answers not implemented.
class MethodResult
{
public:
    explicit MethodResult(BinaryReply reply) : m_reply(std::move(reply)) {}
    ~MethodResult();
    MethodResult(const MethodResult &) = delete;
    MethodResult &operator=(const MethodResult &) = delete;

    void success(const CodecValue &value = CodecValue());
    void error(const std::string &code, const std::string &message = {}, const CodecValue &details = CodecValue());
    void notImplemented();

    [[nodiscard]] bool isCompleted() const { return !m_reply; }

private:
    void send(const ByteBuffer &bytes);

    BinaryReply m_reply;
};

} // namespace korvena::host
