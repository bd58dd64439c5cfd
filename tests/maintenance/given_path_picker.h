#pragma once

#include "services/system/file_picker.h"

#include <QStringList>

#include <optional>

namespace korvena::test {

// Answers every dialog with the path it was given (none: the user cancels) and records the titles.
class GivenPathPicker : public FilePicker
{
public:
    explicit GivenPathPicker(std::optional<QString> path = std::nullopt) : path(std::move(path)) {}

    QCoro::Task<std::optional<QString>> pickFile(QString title) override
    {
        titles << title;
        // A copy: g++ 12 moves from a member named in co_return.
        std::optional<QString> answer = path;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override
    {
        titles << title;
        // A copy: g++ 12 moves from a member named in co_return.
        std::optional<QString> answer = path;
        co_return answer;
    }

    std::optional<QString> path;
    QStringList titles;
};

} // namespace korvena::test
