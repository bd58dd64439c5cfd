#pragma once

#include "data/loading_operation.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace korvena {

struct CertData;

// The one immutable value the user interface and the tray show. Only AppStateManager makes new
// ones public.
struct AppState
{
    bool isInitializing = false;
    QStringList readers;
    std::optional<QString> selectedReader;
    bool isCardPresent = false;
    bool isPinEntered = false;
    bool isConfigured = false;
    bool isInitialized = false;
    bool isAuditRequired = false;
    bool isServerRunning = false;
    std::optional<QString> seVersion;
    // Compared by identity: the same certificate record, not an equal one.
    std::shared_ptr<const CertData> seCertInfo;
    std::optional<QString> amount;
    bool hasError = false;
    std::optional<QString> errorMessage;
    std::optional<LoadingOperation> currentOperation;
    std::optional<QString> loadingMessage;
    std::optional<double> loadingProgress;
    bool canCancelOperation = false;
    QMap<LoadingOperation, QString> operationErrors;

    // Keeps the reader list, the selected reader and the server flag; everything else default.
    [[nodiscard]] AppState resetCardState() const;

    // For the diagnostic log only.
    [[nodiscard]] QString toString() const;

    friend bool operator==(const AppState &, const AppState &) = default;
};

[[nodiscard]] size_t qHash(const AppState &state, size_t seed = 0) noexcept;

} // namespace korvena
