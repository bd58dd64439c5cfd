#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>

namespace korvena {

// Whether a card is being read: from the readers' first look at a start, or a card's insertion,
// until the card's environment is built or its read has failed. A PIN that comes meanwhile waits
// for the read instead of finding no card. On the event loop only.
class CardReads : public QObject
{
    Q_OBJECT
public:
    // Held while a read is under way; the read is over once the last hold is gone.
    using Hold = std::shared_ptr<void>;

    [[nodiscard]] static Hold hold();
    [[nodiscard]] static bool isUnderWay();
    // Waits until no read is under way, for at most `bound`; true when none is.
    [[nodiscard]] static QCoro::Task<bool> waitUntilDone(std::chrono::milliseconds bound);

Q_SIGNALS:
    void done();

private:
    static CardReads &instance();
    int m_underWay = 0;
};

} // namespace korvena
