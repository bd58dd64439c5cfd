/*
 * Runs a plug-in library on a dedicated thread and exchanges encoded messages with it. Private
 * owns that thread, its job queue and the C function table the plug-in calls back through; load(),
 * send() and the destructor post jobs, and run() executes them one by one. send() hands the reply
 * back through a future, and invokeMethod() adds the method-call encoding on both sides. The mutex
 * is not held while a job or a plug-in callback runs, because those can call back into functions
 * that lock it.
 */
#include "host/plugin_host.h"

#include "host/plugin_api.h"
#include "utils/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

// Collects the answer to one message. It lives on the stack of dispatch(), so the reference given
// to the plug-in is valid only until the callback returns.
struct KorvenaMessageResponse
{
    bool answered = false;
    korvena::host::ByteBuffer bytes;
};

namespace korvena {

namespace {

struct Handler
{
    KorvenaMessageCallback callback = nullptr;
    void *userData = nullptr;
};

} // namespace

struct PluginHost::Private
{
    // Everything below the mutex is touched from the platform thread and the owner's thread.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::map<std::string, Handler> handlers;
    KorvenaRegistrarDestroyedCallback destroyed = nullptr;
    void *destroyedData = nullptr;

    // Touched on the platform thread only, once set before the first call.
    CardTurn takeCardTurn;
    HeldCardTurn heldCardTurn;
    int cardTurnDepth = 0;

    // What the plug-in reads as its settings; filled when it is loaded.
    KorvenaPluginSettings settings{};
    std::string caFile;
    std::string debugTarget;
    KorvenaHostApi api{};
    KorvenaPluginRegistrar registrar{};
    void *library = nullptr;
    bool registered = false;
    QString error;
    std::thread thread;

    Private()
    {
        api.version = KORVENA_HOST_API_VERSION;
        api.setMessageCallback = &Private::setMessageCallback;
        api.sendResponse = &Private::sendResponse;
        api.setDestroyedCallback = &Private::setDestroyedCallback;
        api.beginCardOperation = &Private::beginCardOperation;
        api.endCardOperation = &Private::endCardOperation;
        api.settings = &settings;
        registrar.api = &api;
        registrar.host = this;
        // Started last, when the function table and the members run() uses are ready.
        thread = std::thread([this] { run(); });
    }

    static Private *of(KorvenaPluginRegistrarRef ref) { return static_cast<Private *>(ref->host); }

    static void setMessageCallback(KorvenaPluginRegistrarRef ref, const char *channel, KorvenaMessageCallback callback,
                                   void *userData)
    {
        Private *self = of(ref);
        std::lock_guard lock(self->mutex);
        if (callback)
            self->handlers[channel] = Handler{callback, userData};
        else
            self->handlers.erase(channel);
    }

    static void sendResponse(KorvenaPluginRegistrarRef, KorvenaMessageResponseRef response, const uint8_t *data,
                             size_t size)
    {
        if (!response || response->answered)
            return;
        response->answered = true;
        response->bytes.assign(data, data + size);
    }

    static void setDestroyedCallback(KorvenaPluginRegistrarRef ref, KorvenaRegistrarDestroyedCallback callback,
                                     void *userData)
    {
        Private *self = of(ref);
        std::lock_guard lock(self->mutex);
        self->destroyed = callback;
        self->destroyedData = userData;
    }

    // Going from depth 0 to 1 takes the turn; deeper calls only ask whether it was given up. For
    // example, begin, begin, end, end moves the depth through 1, 2, 1, 0: only the first begin
    // calls take() and only the last end gives back. A nested call that returns -1 has still
    // raised the depth, so it needs its own end.
    static int beginCardOperation(KorvenaPluginRegistrarRef ref)
    {
        Private *self = of(ref);
        CardTurn take;
        {
            // Copied under the lock but called without it: take() may block for long, and holding
            // the mutex would stall post() on the owner's thread.
            std::lock_guard lock(self->mutex);
            take = self->takeCardTurn;
        }
        if (!take)
            return 0;
        if (self->cardTurnDepth++ == 0) {
            self->heldCardTurn = take();
            return 1;
        }
        const std::function<bool()> &givenUp = self->heldCardTurn.givenUp;
        return givenUp && givenUp() ? -1 : 1;
    }

    static void endCardOperation(KorvenaPluginRegistrarRef ref)
    {
        Private *self = of(ref);
        // An end without a counted begin is ignored, such as after a begin that returned 0.
        if (self->cardTurnDepth == 0 || --self->cardTurnDepth > 0)
            return;
        std::function<void()> giveBack = std::exchange(self->heldCardTurn, HeldCardTurn{}).giveBack;
        if (giveBack)
            giveBack();
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                // An empty queue here means the wait ended because of stopping, so the thread
                // leaves only after the queued jobs have run.
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    // On the platform thread.
    host::ByteBuffer dispatch(const std::string &channel, const host::ByteBuffer &message)
    {
        Handler handler;
        {
            // The handler is copied out so that its callback runs unlocked; it may install or
            // remove handlers, which takes this same non-recursive mutex.
            std::lock_guard lock(mutex);
            auto it = handlers.find(channel);
            if (it == handlers.end())
                return {};
            handler = it->second;
        }
        KorvenaMessageResponse response;
        handler.callback(handler.userData, message.data(), message.size(), &response);
        return std::move(response.bytes);
    }

    // On the platform thread: the plug-in's objects go away with the registrar.
    void destroyRegistrar()
    {
        KorvenaRegistrarDestroyedCallback callback = nullptr;
        void *data = nullptr;
        {
            std::lock_guard lock(mutex);
            callback = destroyed;
            data = destroyedData;
            destroyed = nullptr;
        }
        // Runs unlocked, since the plug-in's cleanup may unregister its channels through
        // setMessageCallback(), as the destructor of BinaryMessenger does.
        if (callback)
            callback(data);
        std::lock_guard lock(mutex);
        // Drops handlers left behind, whose user data may have gone with the plug-in's objects.
        handlers.clear();
    }
};

PluginHost::PluginHost(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}

PluginHost::~PluginHost()
{
    // Calls already queued still run; then the registrar goes, then the thread, then the library.
    d->post([p = d.get()] { p->destroyRegistrar(); });
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_one();
    d->thread.join();
    // Plug-in code can run until the join, so the library may be unmapped only now.
    if (d->library)
        dlclose(d->library);
}

namespace {

// Beside the program first, then the installed place.
QStringList pluginPlacesFor(const QString &programFolder)
{
    const QDir program(programFolder);
    return {program.filePath(u"libpavise.so"_s),
            QDir::cleanPath(program.filePath(QStringLiteral(KORVENA_PAVISE_FROM_PROGRAM "/libpavise.so")))};
}

// The first place that has the file; the first of all when none has (its load names it).
QString firstExisting(const QStringList &places)
{
    for (const QString &place : places) {
        if (QFileInfo::exists(place))
            return place;
    }
    return places.first();
}

} // namespace

QString PluginHost::defaultPluginPath()
{
    return firstExisting(pluginSearchPaths());
}

QString PluginHost::pluginPathFor(const QString &programFolder)
{
    return firstExisting(pluginPlacesFor(programFolder));
}

QStringList PluginHost::pluginSearchPaths()
{
    const QString configured = Settings::pavisePath();
    // A configured path stands alone: if the file is missing, load() fails naming that path
    // instead of falling back to another copy.
    if (!configured.isEmpty())
        return {configured};
    return pluginPlacesFor(QCoreApplication::applicationDirPath());
}

bool PluginHost::load(const QString &libraryPath, const QByteArray &registerFunction)
{
    // A failed attempt leaves this flag false, so load() can be tried again; after a success,
    // later calls are refused.
    if (d->registered) {
        d->error = u"A plug-in is already loaded"_s;
        return false;
    }
    // RTLD_NOW makes an unresolved function fail this load instead of a later call; RTLD_LOCAL
    // keeps the plug-in's symbols out of the lookups of libraries loaded later.
    void *library = dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *text = dlerror();
        d->error = u"Cannot load "_s + libraryPath + u": "_s + QString::fromUtf8(text ? text : "unknown error");
        return false;
    }
    auto function = reinterpret_cast<KorvenaPluginRegisterFunction>(dlsym(library, registerFunction.constData()));
    if (!function) {
        d->error = u"No function "_s + QString::fromLatin1(registerFunction) + u" in "_s + libraryPath;
        dlclose(library);
        return false;
    }
    d->library = library;
    d->registered = true;
    const PluginSettings read = Settings::pluginSettings();
    d->caFile = QFile::encodeName(read.caFile).toStdString();
    d->debugTarget = QFile::encodeName(read.debugTarget).toStdString();
    // The pointers refer to the strings kept in d, so those must not be reassigned while the
    // plug-in can read them. Filled before the registration job is posted, because the plug-in may
    // read its settings there.
    d->settings = KorvenaPluginSettings{read.netTimeoutSeconds, d->caFile.c_str(), d->debugTarget.c_str()};
    // Registration runs where the handlers will run; start-up waits for it, it is short.
    std::promise<void> done;
    // The reference to done holds because this call waits below. Calling load() on the platform
    // thread would deadlock, as the job could not start until the wait ended.
    d->post([this, function, &done] {
        function(&d->registrar);
        done.set_value();
    });
    done.get_future().wait();
    return true;
}

void PluginHost::setCardTurn(CardTurn take)
{
    std::lock_guard lock(d->mutex);
    d->takeCardTurn = std::move(take);
}

bool PluginHost::isLoaded() const
{
    return d->registered;
}

QString PluginHost::errorString() const
{
    return d->error;
}

QCoro::Task<host::ByteBuffer> PluginHost::send(QString channel, host::ByteBuffer message)
{
    auto promise = std::make_shared<QPromise<host::ByteBuffer>>();
    QFuture<host::ByteBuffer> future = promise->future();
    promise->start();
    // The job owns the message and shares the promise, so neither depends on the coroutine frame.
    // The raw pointer holds because the destructor lets queued jobs finish before d is released.
    d->post([p = d.get(), promise, channel = channel.toStdString(), message = std::move(message)] {
        host::ByteBuffer reply;
        try {
            reply = p->dispatch(channel, message);
        } catch (...) {
            // run() catches nothing, so an exception leaving the job would end the process; the
            // caller gets an empty reply instead, as for a channel without a handler.
            reply.clear();
        }
        promise->addResult(std::move(reply));
        promise->finish();
    });
    co_await future;
    // A cancelled future can finish without a result, and result() needs one.
    if (future.resultCount() == 0)
        co_return host::ByteBuffer();
    co_return future.result();
}

QCoro::Task<MethodResponse> PluginHost::invokeMethod(QString channel, QString method, host::CodecValue arguments)
{
    const host::ByteBuffer request
        = host::StandardMethodCodec::encodeMethodCall({method.toStdString(), std::move(arguments)});
    const host::ByteBuffer reply = co_await send(std::move(channel), request);

    MethodResponse response;
    const std::optional<host::MethodReplyMessage> decoded
        = host::StandardMethodCodec::decodeEnvelope(reply.data(), reply.size());
    // An undecodable reply becomes an ordinary error response, so callers need only check its
    // kind.
    if (!decoded) {
        response.kind = MethodResponse::Kind::error;
        response.code = u"MALFORMED_REPLY"_s;
        response.message = u"The plug-in's reply could not be decoded"_s;
        co_return response;
    }
    switch (decoded->kind) {
    case host::MethodReplyMessage::Kind::success:
        response.kind = MethodResponse::Kind::success;
        response.value = decoded->value;
        break;
    case host::MethodReplyMessage::Kind::error:
        response.kind = MethodResponse::Kind::error;
        response.code = QString::fromStdString(decoded->code);
        response.message = QString::fromStdString(decoded->message);
        response.details = decoded->details;
        break;
    case host::MethodReplyMessage::Kind::notImplemented:
        // The response starts out as notImplemented, so nothing has to be set.
        break;
    }
    co_return response;
}

} // namespace korvena
