#pragma once

#include "models/command.h"
#include "models/exceptions/app_exception.h"
#include "services/system/file_picker.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvena {

// Why a command file was refused, in words meant for the user; its text form is the message.
class CommandImportException : public AppException
{
public:
    explicit CommandImportException(std::string message) : AppException(message), m_message(std::move(message)) {}
    [[nodiscard]] const std::string &message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// Back-end commands installed from a file the user picks: the file is checked, parsed and every
// element checked; the accepted commands come back in file order for the usual batch run.
class CommandImportService
{
public:
    static constexpr std::int64_t maxFileSize = 10 * 1024 * 1024;

    // None when the user cancels the dialog; CommandImportException with the reason otherwise.
    [[nodiscard]] static QCoro::Task<std::optional<std::vector<Command>>> importCommandsFromFile(FilePicker &picker);

    // The steps after the choice, for a path already known.
    [[nodiscard]] static std::vector<Command> importFile(const QString &path);
    // The content's commands; CommandImportException for a file that is no array or holds none.
    [[nodiscard]] static std::vector<Command> parseCommands(const QByteArray &content);

private:
    static void validateFile(const QString &path);
    [[nodiscard]] static QByteArray readFileContent(const QString &path);
};

} // namespace korvena
