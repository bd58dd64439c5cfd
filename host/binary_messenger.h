#pragma once

#include "host/plugin_api.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace korvena::host {

using BinaryReply = std::function<void(const std::uint8_t *data, std::size_t size)>;
using BinaryMessageHandler = std::function<void(const std::uint8_t *data, std::size_t size, BinaryReply reply)>;

// The plug-in side of the host's message passing: one handler per channel name. The messenger keeps
// the handlers, so they outlive the channel objects that installed them.
class BinaryMessenger
{
public:
    explicit BinaryMessenger(KorvenaPluginRegistrarRef registrar);
    ~BinaryMessenger();
    BinaryMessenger(const BinaryMessenger &) = delete;
    BinaryMessenger &operator=(const BinaryMessenger &) = delete;

    // An empty handler removes the channel's handler.
    void setMessageHandler(const std::string &channel, BinaryMessageHandler handler);

private:
    struct Entry;
    static void dispatch(void *userData, const std::uint8_t *message, std::size_t size,
                         KorvenaMessageResponseRef response);

    KorvenaPluginRegistrarRef m_registrar;
    std::map<std::string, std::unique_ptr<Entry>> m_handlers;
};

} // namespace korvena::host
