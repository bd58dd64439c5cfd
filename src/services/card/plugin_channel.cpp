#include "services/card/plugin_channel.h"

#include "services/card/pcsc_connection.h"

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Touched on the event loop only.
std::function<void()> &turnSilent()
{
    static std::function<void()> call;
    return call;
}

} // namespace

void PluginChannel::setTurnSilent(std::function<void()> call)
{
    turnSilent() = std::move(call);
}

PluginHost &PluginChannel::host()
{
    // Lives for the whole process: the plug-in's platform thread must outlive every caller.
    static PluginHost *instance = [] {
        auto *created = new PluginHost();
        // The plug-in's card work takes turns in the card worker's queue with korvena's own.
        created->setCardTurn([] {
            auto silent = pcsc::detail::onLoop([] {
                if (turnSilent())
                    turnSilent()();
            });
            std::shared_ptr<pcsc::CardWorker::Turn> turn = pcsc::CardWorker::instance().takeTurn(std::move(silent));
            return PluginHost::HeldCardTurn{[turn] { turn->release(); }, [turn] { return turn->givenUp(); }};
        });
        return created;
    }();
    return *instance;
}

bool PluginChannel::ensureLoaded(PluginHost &pluginHost)
{
    return pluginHost.isLoaded() || pluginHost.load(PluginHost::defaultPluginPath());
}

QString PluginChannel::loadAtStart()
{
    PluginHost &pluginHost = host();
    if (ensureLoaded(pluginHost))
        return {};
    return u"No plug-in loads, so korvena reaches no back end (no token, no delivery of audit packages): "_s
           + pluginHost.errorString() + u"; looked for "_s + PluginHost::pluginSearchPaths().join(u", "_s);
}

QCoro::Task<MethodResponse> PluginChannel::invokeMethod(QString channel, QString method, host::CodecValue arguments)
{
    PluginHost &pluginHost = host();
    if (!ensureLoaded(pluginHost)) {
        MethodResponse failure;
        failure.kind = MethodResponse::Kind::error;
        failure.code = u"plugin_unavailable"_s;
        failure.message = pluginHost.errorString();
        co_return failure;
    }
    co_return co_await pluginHost.invokeMethod(std::move(channel), std::move(method), std::move(arguments));
}

} // namespace korvena
