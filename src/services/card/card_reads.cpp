/*
 * Counts the holds on card reading in one process-wide object. Dropping the last hold queues the
 * done signal, and a waiter sleeps on that signal or its bound, then looks at the count again.
 */
#include "services/card/card_reads.h"

#include <QCoro/QCoroSignal>

namespace korvena {

CardReads &CardReads::instance()
{
    static CardReads reads;
    return reads;
}

CardReads::Hold CardReads::hold()
{
    CardReads &reads = instance();
    ++reads.m_underWay;
    // A shared_ptr runs its deleter even for a null pointer, once, when the last copy goes.
    return Hold(nullptr, [](void *) {
        CardReads &reads = instance();
        if (--reads.m_underWay == 0) {
            // Told in a later turn: a hold often goes while its coroutine's frame is torn down.
            QMetaObject::invokeMethod(
                &reads, [&reads] {
                    // A new hold may have been taken since this was queued; then reading goes on
                    // and nobody is told.
                    if (reads.m_underWay == 0)
                        Q_EMIT reads.done();
                },
                Qt::QueuedConnection);
        }
    });
}

bool CardReads::isUnderWay()
{
    return instance().m_underWay > 0;
}

QCoro::Task<bool> CardReads::waitUntilDone(std::chrono::milliseconds bound)
{
    if (!isUnderWay())
        co_return true;
    co_await qCoro(&instance(), &CardReads::done, bound);
    co_return !isUnderWay();
}

} // namespace korvena
