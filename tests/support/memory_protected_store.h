/*
 * Keeps key and value pairs in a map that the test and one or more stores share. The test holds
 * the same Contents and can change its entries, delay and failure flags between calls, and the
 * next operation acts on them.
 */
#pragma once

#include "models/exceptions/app_exception.h"
#include "utils/protected_store.h"
#include "utils/timer.h"

#include <QMap>

#include <chrono>

namespace korvena::test {

// A protected store in memory whose reads can be slowed down or made to fail.
class MemoryProtectedStore : public ProtectedStore
{
public:
    // The delay applies to reads and failWrites to write(); remove() looks at neither flag.
    struct Contents
    {
        QMap<QString, QString> entries;
        std::chrono::milliseconds readDelay{0};
        bool failReads = false;
        bool failWrites = false;
    };

    explicit MemoryProtectedStore(std::shared_ptr<Contents> contents) : m_contents(std::move(contents)) {}

    [[nodiscard]] QString description() const override { return QStringLiteral("memory"); }
    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The delay comes before the failure check, so a read can be both slow and failing, and a
        // flag set during the sleep still counts.
        if (m_contents->readDelay.count() > 0)
            co_await Timer::sleep(m_contents->readDelay);
        if (m_contents->failReads)
            throw GeneralException("read failed");
        // A missing key gives nullopt, which keeps it distinct from a stored empty string.
        if (!m_contents->entries.contains(key))
            co_return std::nullopt;
        co_return m_contents->entries.value(key);
    }
    [[nodiscard]] QCoro::Task<> write(QString key, QString value) override
    {
        if (m_contents->failWrites)
            throw GeneralException("write failed");
        m_contents->entries.insert(key, value);
        co_return;
    }
    [[nodiscard]] QCoro::Task<> remove(QString key) override
    {
        m_contents->entries.remove(key);
        co_return;
    }

    // A SecureStorage opener over these contents.
    static auto opener(std::shared_ptr<Contents> contents)
    {
        // Each call makes a new store over the same contents, so entries outlast any single store.
        return [contents]() -> QCoro::Task<std::unique_ptr<ProtectedStore>> {
            co_return std::make_unique<MemoryProtectedStore>(contents);
        };
    }

private:
    std::shared_ptr<Contents> m_contents;
};

} // namespace korvena::test
