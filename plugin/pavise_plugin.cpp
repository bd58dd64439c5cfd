/*
 * Answers the host's calls on the channel "smart_card_ssl" and turns each outcome into one reply:
 * a success value, or an error code with a text. Token fetches and plain requests go to m_client,
 * while listing readers and testing a connection use m_reader inside a card turn. Arguments arrive
 * as a codec map with values of mixed types, so the two lookup helpers give null for a missing or
 * wrongly typed one, and the handlers decide whether that is an error or means a default. The
 * registration function at the end builds the object, ties it to the channel and hands it to the
 * registrar.
 */
#include "plugin/pavise_plugin.h"

#include "host/method_channel.h"
#include "host/plugin_registrar.h"
#include "host/standard_method_codec.h"
#include "plugin/debug_output.h"
#include "plugin/http_response_parser.h"

#include <map>

namespace pavise {

namespace {

using korvena::host::CodecList;

// The text under a key, when the key is there and its value is a text.
const std::string *textArgument(const CodecMap *arguments, std::string_view key)
{
    if (!arguments)
        return nullptr;
    // A linear scan, since keys may be of other types than text. The first entry with the key
    // decides: if its value is no text, the result is null and the search does not go on.
    for (const auto &[k, v] : *arguments) {
        if (const std::string *name = k.toString(); name && *name == key)
            return v.toString();
    }
    return nullptr;
}

// Same search as textArgument, for an argument that is itself a map, such as the header fields of
// httpRequest.
const CodecMap *mapArgument(const CodecMap *arguments, std::string_view key)
{
    if (!arguments)
        return nullptr;
    for (const auto &[k, v] : *arguments) {
        if (const std::string *name = k.toString(); name && *name == key)
            return v.toMap();
    }
    return nullptr;
}

} // namespace

PavisePlugin::PavisePlugin(CardTurns cardTurns, const HostSettings &settings)
    : m_cardTurns(cardTurns), m_client(std::make_unique<SmartCardSslClient>(settings)),
      m_reader(std::make_unique<SmartCardReader>(cardTurns))
{
    // The client's constructor takes only the settings, so the turns are handed over here, before
    // any call can reach it.
    m_client->setCardTurns(cardTurns);
}

PavisePlugin::~PavisePlugin()
{
    // The reader goes first: its destructor lets go of the card and the PC/SC context. Destroying
    // the members in reverse order of declaration would give the same sequence.
    m_reader.reset();
    m_client.reset();
}

// Moves the result into exactly one handler, and every path through a handler answers it once. A
// handler that returned without an answer would leave the caller waiting.
void PavisePlugin::HandleMethodCall(const MethodCall &call, std::unique_ptr<MethodResult> result)
{
    const std::string &method = call.methodName();
    // Null when the arguments are no map. Handlers that need arguments check for it;
    // HandleTestConnection can do without, because the lookup helpers accept null.
    const CodecMap *arguments = call.arguments().toMap();
    if (method == "fetchToken")
        HandleFetchToken(arguments, std::move(result));
    else if (method == "listReaders")
        HandleListReaders(std::move(result));
    else if (method == "testConnection")
        HandleTestConnection(arguments, std::move(result));
    else if (method == "httpRequest")
        HandleHttpRequest(arguments, std::move(result));
    else
        result->notImplemented();
}

void PavisePlugin::HandleFetchToken(const CodecMap *arguments, std::unique_ptr<MethodResult> result)
{
    if (!arguments)
        return result->error("INVALID_ARGUMENTS", "Arguments must be a map");
    const std::string *url = textArgument(arguments, "url");
    if (!url || url->empty())
        return result->error("INVALID_ARGUMENTS", "URL is required");
    const std::string *pin = textArgument(arguments, "pin");
    if (!pin || pin->empty())
        return result->error("INVALID_ARGUMENTS", "PIN is required");
    // Optional: a missing name reaches the client as an empty text.
    const std::string *readerName = textArgument(arguments, "readerName");

    // Decimal; anything else is taken as absent, as for every other argument.
    std::optional<std::uint32_t> cardEvents;
    if (const std::string *events = textArgument(arguments, "cardEvents"); events && !events->empty()
        && events->size() <= 10 && events->find_first_not_of("0123456789") == std::string::npos) {
        // With digits only and at most ten of them, stoull can neither throw nor overflow. Ten
        // digits can still exceed 32 bits: "4294967295" is kept, "4294967296" is dropped by the
        // check below.
        const unsigned long long value = std::stoull(*events);
        if (value <= 0xFFFFFFFFull)
            cardEvents = static_cast<std::uint32_t>(value);
    }
    const std::string body =
        m_client->FetchToken(*url, *pin, readerName ? *readerName : std::string(), cardEvents);
    // Only a body with content counts as success. An empty one is answered as an error, with the
    // client's own text when it has one.
    if (!body.empty())
        return result->success(CodecValue(body));
    const std::string error = m_client->LastError();
    result->error("SMART_CARD_ERROR", error.empty() ? "Unknown error occurred during token fetch" : error);
}

void PavisePlugin::HandleHttpRequest(const CodecMap *arguments, std::unique_ptr<MethodResult> result)
{
    if (!arguments)
        return result->error("INVALID_ARGUMENTS", "Arguments must be a map");
    const std::string *method = textArgument(arguments, "method");
    const std::string *url = textArgument(arguments, "url");
    if (!url || url->empty())
        return result->error("INVALID_ARGUMENTS", "URL is required");
    std::map<std::string, std::string> headers;
    if (const CodecMap *given = mapArgument(arguments, "headers")) {
        // Entries whose key or value is no text are skipped without an error, and a repeated name
        // keeps its last value.
        for (const auto &[k, v] : *given) {
            if (k.toString() && v.toString())
                headers[*k.toString()] = *v.toString();
        }
    }
    const std::string *body = textArgument(arguments, "body");

    const std::string raw = m_client->SimpleHttpsRequest(method ? *method : std::string("GET"), *url, headers,
                                                         body ? *body : std::string());
    if (raw.empty()) {
        const std::string error = m_client->LastError();
        return result->error("NETWORK_ERROR", error.empty() ? "HTTP request failed with empty response" : error);
    }
    // Status codes such as 404 are not errors here: whatever answer arrived is split and returned
    // as a success, and the caller judges statusCode.
    const HttpResponseParts parts = ParseHttpResponse(raw);
    CodecMap replyHeaders;
    for (const auto &[name, value] : parts.headers)
        replyHeaders.emplace_back(CodecValue(name), CodecValue(value));
    result->success(CodecValue(CodecMap{{CodecValue("statusCode"), CodecValue(parts.statusCode)},
                                        {CodecValue("headers"), CodecValue(std::move(replyHeaders))},
                                        {CodecValue("body"), CodecValue(parts.body)}}));
}

void PavisePlugin::HandleListReaders(std::unique_ptr<MethodResult> result)
{
    // Every PC/SC call in a turn: pcsc-lite's client is not safe beside korvena's own calls.
    const CardTurns::Turn turn = m_cardTurns.take();
    if (!m_reader->EstablishContext())
        return result->error("SMART_CARD_ERROR", m_reader->LastError());
    CodecList names;
    // ListReaders also gives an empty list when PC/SC reports an error, as it does when no reader
    // is attached, so the caller then gets a success with an empty list.
    for (const std::string &name : m_reader->ListReaders())
        names.emplace_back(name);
    result->success(CodecValue(std::move(names)));
}

void PavisePlugin::HandleTestConnection(const CodecMap *arguments, std::unique_ptr<MethodResult> result)
{
    std::string version;
    std::string name;
    {
        // The block bounds the turn: it ends before the reply is built, and the early returns
        // inside release it as well.
        const CardTurns::Turn turn = m_cardTurns.take();
        if (!m_reader->EstablishContext())
            return result->error("SMART_CARD_ERROR", m_reader->LastError());
        if (const std::string *given = textArgument(arguments, "readerName"); given && !given->empty())
            name = *given;
        // Without a name from the caller the first reader listed is taken, and the reply names the
        // one that was used.
        if (name.empty()) {
            const std::vector<std::string> readers = m_reader->ListReaders();
            if (readers.empty())
                return result->error("SMART_CARD_ERROR", "No readers available");
            name = readers.front();
        }
        if (!m_reader->Connect(name))
            return result->error("SMART_CARD_ERROR", m_reader->LastError());
        version = m_reader->GetSEVersion();
        m_reader->Disconnect();
    }
    // Empty means that the command failed, because ParseSEVersion gives "0.0.0" for an answer that
    // is too short. Disconnect leaves the error text alone, so it still tells about the version
    // command.
    if (version.empty())
        return result->error("SMART_CARD_ERROR", m_reader->LastError());
    result->success(CodecValue(CodecMap{{CodecValue("readerName"), CodecValue(name)},
                                        {CodecValue("seVersion"), CodecValue(version)},
                                        {CodecValue("connected"), CodecValue(true)}}));
}

} // namespace pavise

void PavisePluginRegisterWithRegistrar(KorvenaPluginRegistrarRef handle)
{
    using namespace korvena::host;
    PluginRegistrar *registrar = PluginRegistrarManager::instance().registrarFor(handle);
    MethodChannel channel(registrar->messenger(), "smart_card_ssl", nullptr);
    const pavise::HostSettings settings = pavise::HostSettings::of(handle);
    // Set before the plug-in object is built, so that its debug output already goes to the host's
    // target.
    pavise::DebugOutput::setTarget(settings.debugTarget);
    auto plugin = std::make_unique<pavise::PavisePlugin>(pavise::CardTurns(handle), settings);
    // Taken before the object is moved away below. The handler holds only this plain pointer, so
    // the object, owned by the registrar from then on, must outlive the last call.
    pavise::PavisePlugin *raw = plugin.get();
    channel.setMethodCallHandler([raw](const MethodCall &call, std::unique_ptr<MethodResult> result) {
        raw->HandleMethodCall(call, std::move(result));
    });
    registrar->addPlugin(std::move(plugin));
}
