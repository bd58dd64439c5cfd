#pragma once

#include "utils/protected_store.h"

#include "utils/json_writer.h"

namespace korvena {

// Entries in one JSON file readable by the user alone (mode 0600), for machines without a
// Secret Service. The file is rewritten whole at every change; a damaged one is set aside and a
// new one written.
class FileProtectedStore : public ProtectedStore
{
public:
    // The file "protected_store.json" in the per-user application data folder.
    FileProtectedStore();
    explicit FileProtectedStore(QString path);

    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] QString description() const override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override;
    [[nodiscard]] QCoro::Task<> write(QString key, QString value) override;
    [[nodiscard]] QCoro::Task<> remove(QString key) override;

private:
    // A file that does not read as the store's entries is set aside (renamed beside it, kept)
    // and reported; the store then reads as empty.
    [[nodiscard]] Json load() const;
    void setAside() const;
    void save(const Json &entries) const;

    QString m_path;
};

} // namespace korvena
