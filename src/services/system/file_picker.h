#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace korvena {

// The platform's open-file and choose-folder dialogs. The program shows the Qt Quick dialogs;
// tests hand over a path of their own. Paths use "/"; none when the user cancels.
class FilePicker
{
public:
    virtual ~FilePicker() = default;

    // A single file of any type (no extension filter).
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> pickFile(QString title) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> pickFolder(QString title) = 0;
};

} // namespace korvena
