#pragma once

#include "utils/stream.h"

namespace korvena {

// A value with a stream of its changes. A new listener first receives the current value, then
// every value set after it; value() changes at once, listeners run later in the loop.
template<typename T>
class ReplayingObservable : private Stream<T>
{
public:
    explicit ReplayingObservable(T initial = T()) : m_value(std::move(initial)) {}

    [[nodiscard]] const T &value() const { return m_value; }

    void setValue(T value)
    {
        m_value = std::move(value);
        Stream<T>::add(m_value);
    }

    Subscription listen(QObject *context, typename Stream<T>::ValueHandler onValue,
                        typename Stream<T>::ErrorHandler onError = {}, typename Stream<T>::DoneHandler onDone = {})
    {
        return Stream<T>::addListener(context, std::move(onValue), std::move(onError), std::move(onDone), m_value);
    }

    void close() { Stream<T>::close(); }
    using Stream<T>::isClosed;
    using Stream<T>::hasListener;

private:
    T m_value;
};

} // namespace korvena
