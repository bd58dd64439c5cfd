#pragma once

#include "utils/replaying_observable.h"

namespace korvena {

// One value held in memory; setting it publishes it to every listener of its stream, and a new
// listener receives the current value first.
template<typename T>
class InMemoryStore
{
public:
    explicit InMemoryStore(T initial = T()) : m_observable(std::move(initial)) {}

    [[nodiscard]] const T &value() const { return m_observable.value(); }
    void setValue(T value) { m_observable.setValue(std::move(value)); }
    [[nodiscard]] ReplayingObservable<T> &stream() { return m_observable; }

private:
    ReplayingObservable<T> m_observable;
};

} // namespace korvena
