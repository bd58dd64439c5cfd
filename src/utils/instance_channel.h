#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace korvena {

// How a second start of korvena asks the running one to show its window: a local socket in the
// runtime folder, named after the data folder, owned by the holder of the data folder's
// InstanceLock. The running one answers whether it has a window to show.
class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    // show: shows and raises the window; false when there is none (a korvena without a display).
    InstanceChannel(QString path, std::function<bool()> show, QObject *parent = nullptr);
    ~InstanceChannel() override;

    // Listens, taking the place of a socket a killed korvena left. Only the lock's holder calls it.
    // False, with errorString(), when it cannot.
    bool listen();
    [[nodiscard]] QString errorString() const;

    // The socket of the korvena of that data folder.
    [[nodiscard]] static QString pathFor(const QString &dataFolder);

    enum class Answer { shown, noWindow, noAnswer };
    // The second start's side: asks the running korvena to show its window. Blocks for a few
    // seconds at most; for the start, before any event loop runs.
    [[nodiscard]] static Answer askToShow(const QString &path);

private:
    QString m_path;
    std::function<bool()> m_show;
    QLocalServer *m_server;
};

} // namespace korvena
