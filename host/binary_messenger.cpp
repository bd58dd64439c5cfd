/*
 * Registers C++ handlers with the host's C callback interface. Each channel has an Entry on the
 * heap whose address goes to the host as user data; dispatch() casts it back, wraps the response
 * in a BinaryReply and runs the handler. An Entry therefore has to stay alive as long as the host
 * can call it.
 */
#include "host/binary_messenger.h"

namespace korvena::host {

struct BinaryMessenger::Entry
{
    KorvenaPluginRegistrarRef registrar;
    BinaryMessageHandler handler;
};

BinaryMessenger::BinaryMessenger(KorvenaPluginRegistrarRef registrar) : m_registrar(registrar) {}

BinaryMessenger::~BinaryMessenger()
{
    for (const auto &[channel, entry] : m_handlers)
        m_registrar->api->setMessageCallback(m_registrar, channel.c_str(), nullptr, nullptr);
}

void BinaryMessenger::setMessageHandler(const std::string &channel, BinaryMessageHandler handler)
{
    if (!handler) {
        // Unregistered first, since the erase frees the Entry the host points to.
        m_registrar->api->setMessageCallback(m_registrar, channel.c_str(), nullptr, nullptr);
        m_handlers.erase(channel);
        return;
    }
    auto entry = std::make_unique<Entry>(Entry{m_registrar, std::move(handler)});
    // The host gets the new entry before the assignment below frees the old one.
    m_registrar->api->setMessageCallback(m_registrar, channel.c_str(), &BinaryMessenger::dispatch, entry.get());
    m_handlers[channel] = std::move(entry);
}

void BinaryMessenger::dispatch(void *userData, const std::uint8_t *message, std::size_t size,
                               KorvenaMessageResponseRef response)
{
    auto *entry = static_cast<Entry *>(userData);
    KorvenaPluginRegistrarRef registrar = entry->registrar;
    BinaryReply reply = [registrar, response](const std::uint8_t *data, std::size_t length) {
        registrar->api->sendResponse(registrar, response, data, length);
    };
    try {
        entry->handler(message, size, std::move(reply));
    } catch (...) {
        // Nothing may unwind into the host; the unanswered call completes as not implemented.
    }
}

} // namespace korvena::host
