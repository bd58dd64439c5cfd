#pragma once

#include "data/loading_operation.h"

#include <QString>

#include <optional>

namespace korvena {

// One start, step or completion of a tracked operation.
struct ProgressUpdate
{
    QString operationId;
    LoadingOperation operation = LoadingOperation::cardInitialization;
    std::optional<double> progress; // 0..1; none = indeterminate
    QString message;
    bool isActive = true;
    bool canCancel = false;
    bool success = true;
    std::optional<QString> error;

    friend bool operator==(const ProgressUpdate &, const ProgressUpdate &) = default;
};

} // namespace korvena
