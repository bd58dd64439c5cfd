#include "services/card/plugin_channel.h"

#include "services/card/pcsc_connection.h"

using namespace Qt::StringLiterals;

namespace korvena {

PluginHost &PluginChannel::host()
{
    // Lives for the whole process: the plug-in's platform thread must outlive every caller.
    static PluginHost *instance = [] {
        auto *created = new PluginHost();
        // The plug-in's card work takes turns in the card worker's queue with korvena's own.
        created->setCardTurn([] {
            std::shared_ptr<pcsc::CardWorker::Turn> turn = pcsc::CardWorker::instance().takeTurn();
            return [turn] { turn->release(); };
        });
        return created;
    }();
    return *instance;
}

QCoro::Task<MethodResponse> PluginChannel::invokeMethod(QString channel, QString method, host::CodecValue arguments)
{
    PluginHost &pluginHost = host();
    if (!pluginHost.isLoaded() && !pluginHost.load(PluginHost::defaultPluginPath())) {
        MethodResponse failure;
        failure.kind = MethodResponse::Kind::error;
        failure.code = u"plugin_unavailable"_s;
        failure.message = pluginHost.errorString();
        co_return failure;
    }
    co_return co_await pluginHost.invokeMethod(std::move(channel), std::move(method), std::move(arguments));
}

} // namespace korvena
