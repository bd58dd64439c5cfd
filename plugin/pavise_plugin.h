/*
 * Declares the object that receives the channel's method calls, and the C entry point that creates
 * and registers it. HandleMethodCall is the way in; it passes each call to one private handler,
 * which must answer the result it is given.
 */
#pragma once

#include "host/method_call.h"
#include "host/method_result.h"
#include "host/plugin.h"
#include "host/plugin_api.h"
#include "plugin/card_turns.h"
#include "plugin/smart_card_reader.h"
#include "plugin/smart_card_ssl_client.h"

#include <memory>

namespace pavise {

using korvena::host::CodecMap;
using korvena::host::CodecValue;
using korvena::host::MethodCall;
using korvena::host::MethodResult;

// The plug-in object behind the channel "smart_card_ssl".
class PavisePlugin : public korvena::host::Plugin
{
public:
    explicit PavisePlugin(CardTurns cardTurns = CardTurns(), const HostSettings &settings = HostSettings());
    ~PavisePlugin() override;

    void HandleMethodCall(const MethodCall &call, std::unique_ptr<MethodResult> result);

private:
    // The handlers taking arguments get null when the call carried no map.
    void HandleFetchToken(const CodecMap *arguments, std::unique_ptr<MethodResult> result);
    void HandleHttpRequest(const CodecMap *arguments, std::unique_ptr<MethodResult> result);
    void HandleListReaders(std::unique_ptr<MethodResult> result);
    void HandleTestConnection(const CodecMap *arguments, std::unique_ptr<MethodResult> result);

    CardTurns m_cardTurns;
    std::unique_ptr<SmartCardSslClient> m_client;
    std::unique_ptr<SmartCardReader> m_reader;
};

} // namespace pavise

// C linkage and default visibility keep the name unmangled and exported, so that the host can find
// it in the built library.
extern "C" __attribute__((visibility("default"))) void PavisePluginRegisterWithRegistrar(
    KorvenaPluginRegistrarRef registrar);
