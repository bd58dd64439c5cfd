#pragma once

#include <QString>

namespace korvena {

// The one korvena of a data folder: an exclusive flock on "korvena.lock" in it, held for the life of
// the process. The kernel lets go of it when the process ends, however it ends (a kill, a power cut),
// so a file left behind never stops the next start. The holder writes its pid into the file, for a
// second start to name it.
class InstanceLock
{
public:
    // Creates the folder when it is missing and tries the lock once; never blocks.
    explicit InstanceLock(const QString &folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    enum class State { held, heldByAnother, failed };
    [[nodiscard]] State state() const { return m_state; }
    // The other korvena's pid when heldByAnother (0 when it has not written it yet).
    [[nodiscard]] qint64 holder() const { return m_holder; }
    // Why the lock could not be tried (failed), or why the pid could not be written (held).
    [[nodiscard]] const QString &error() const { return m_error; }

private:
    int m_fd = -1;
    State m_state = State::failed;
    qint64 m_holder = 0;
    QString m_error;
};

} // namespace korvena
