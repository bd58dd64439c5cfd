#pragma once

#include "host/codec_value.h"
#include "host/method_response.h"
#include "host/standard_method_codec.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace korvena {

// Loads a plug-in library, registers it once and carries method calls to it. The plug-in's handlers
// run on one platform thread of the host, one call at a time in the order sent; each reply is
// delivered back on the event loop of the thread that owns the host, which never blocks on a call.
class PluginHost : public QObject
{
    Q_OBJECT
public:
    explicit PluginHost(QObject *parent = nullptr);
    ~PluginHost() override;

    // The plug-in file: the setting KORVENA_PAVISE_PATH when set, else pluginPathFor() the
    // executable's folder.
    [[nodiscard]] static QString defaultPluginPath();
    // libpavise.so beside the program in `programFolder` (a build tree), else the installed one in
    // the library folder seen from there, else the one beside (named in the load's error). Beside
    // comes first: a tree built in a shared folder never loads a library planted outside it.
    [[nodiscard]] static QString pluginPathFor(const QString &programFolder);
    // Where defaultPluginPath() looks, in its order: the setting alone when set, else beside the
    // program and the installed place; for telling an operator where no plug-in was found.
    [[nodiscard]] static QStringList pluginSearchPaths();

    // Opens the library and calls its registration function on the platform thread, once.
    bool load(const QString &libraryPath, const QByteArray &registerFunction = "PavisePluginRegisterWithRegistrar");
    [[nodiscard]] bool isLoaded() const;
    [[nodiscard]] QString errorString() const;

    // How the plug-in's card operations join the host's queue: `take` blocks the platform thread
    // until the card is granted. Without it the plug-in works alone.
    struct HeldCardTurn
    {
        std::function<void()> giveBack;
        // Whether the queue has given the turn up (past the card session's bound); none: never.
        std::function<bool()> givenUp;
    };
    using CardTurn = std::function<HeldCardTurn()>;
    void setCardTurn(CardTurn take);

    // Encoded bytes in, encoded reply out; empty when no handler answered.
    QCoro::Task<host::ByteBuffer> send(QString channel, host::ByteBuffer message);
    // One method call; never throws.
    QCoro::Task<MethodResponse> invokeMethod(QString channel, QString method,
                                             host::CodecValue arguments = host::CodecValue());

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace korvena
