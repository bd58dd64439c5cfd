// A plug-in for the host tests: answers each of the three ways, sleeps, and reports its thread.
#include "host/method_channel.h"
#include "host/plugin_registrar.h"
#include "host/standard_method_codec.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace {

using namespace korvena::host;

class TestPlugin : public Plugin
{
public:
    void handle(const MethodCall &call, std::unique_ptr<MethodResult> result)
    {
        const std::string &name = call.methodName();
        if (name == "echo") {
            result->success(call.arguments());
        } else if (name == "fail") {
            result->error("SOME_CODE", "Something failed", CodecValue(CodecList{CodecValue(std::int32_t(7))}));
        } else if (name == "sleep") {
            const CodecValue *ms = call.arguments().find("ms");
            // A missing ms, or one that is not a 32-bit integer, means no sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms && ms->toInt32() ? *ms->toInt32() : 0));
            std::ostringstream id;
            id << std::this_thread::get_id();
            // Recorded after the sleep, so the list shows the order in which calls finished. A
            // sleep call must carry a tag, as the result of find is dereferenced directly.
            m_calls.push_back(CodecValue(*call.arguments().find("tag")));
            result->success(CodecValue(CodecMap{{"thread", id.str()}, {"calls", CodecValue(m_calls)}}));
        } else if (name == "drop") {
            // Dropped without an answer.
        } else if (name == "throw") {
            // Unwinding destroys result unanswered, so for the caller this ends like drop.
            throw std::runtime_error("boom");
        } else {
            result->notImplemented();
        }
    }

private:
    CodecList m_calls;
};

} // namespace

// C linkage keeps the plain name TestPluginRegister, which the host is given as text to look up.
extern "C" __attribute__((visibility("default"))) void TestPluginRegister(KorvenaPluginRegistrarRef handle)
{
    PluginRegistrar *registrar = PluginRegistrarManager::instance().registrarFor(handle);
    MethodChannel channel(registrar->messenger(), "test_channel", nullptr);
    auto plugin = std::make_unique<TestPlugin>();
    // Taken before the move empties plugin. The handler uses this pointer without owning it, so
    // the registrar must keep the plug-in alive as long as calls can arrive.
    TestPlugin *raw = plugin.get();
    channel.setMethodCallHandler(
        [raw](const MethodCall &call, std::unique_ptr<MethodResult> result) { raw->handle(call, std::move(result)); });
    registrar->addPlugin(std::move(plugin));
}
