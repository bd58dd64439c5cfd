/*
 * Turns the raw bytes of a messenger channel into method calls: the installed closure decodes each
 * message and passes it to the handler with a result to answer through.
 */
#include "host/method_channel.h"

#include "host/standard_method_codec.h"

namespace korvena::host {

MethodChannel::MethodChannel(BinaryMessenger *messenger, std::string name, const StandardMethodCodec *)
    : m_messenger(messenger), m_name(std::move(name))
{
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        m_messenger->setMessageHandler(m_name, nullptr);
        return;
    }
    m_messenger->setMessageHandler(
        m_name, [handler = std::move(handler)](const std::uint8_t *data, std::size_t size, BinaryReply reply) {
            // Made before decoding, so that a message that fails to decode can still be answered
            // with an error.
            auto result = std::make_unique<MethodResult>(std::move(reply));
            std::optional<MethodCallMessage> message = StandardMethodCodec::decodeMethodCall(data, size);
            if (!message) {
                result->error("MALFORMED_CALL", "The method call could not be decoded");
                return;
            }
            handler(MethodCall(std::move(message->method), std::move(message->arguments)), std::move(result));
        });
}

} // namespace korvena::host
