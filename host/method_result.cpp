/*
 * Encodes each outcome and passes it through send(), where an empty m_reply marks a call that is
 * already answered.
 */
#include "host/method_result.h"

#include "host/standard_method_codec.h"

namespace korvena::host {

MethodResult::~MethodResult()
{
    if (m_reply)
        notImplemented();
}

void MethodResult::success(const CodecValue &value)
{
    send(StandardMethodCodec::encodeSuccessEnvelope(value));
}

void MethodResult::error(const std::string &code, const std::string &message, const CodecValue &details)
{
    send(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented()
{
    send({});
}

void MethodResult::send(const ByteBuffer &bytes)
{
    if (!m_reply)
        return;
    BinaryReply reply = std::move(m_reply);
    // A moved-from std::function has an unspecified state, so this assignment is what makes later
    // answers no-ops.
    m_reply = nullptr;
    reply(bytes.data(), bytes.size());
}

} // namespace korvena::host
