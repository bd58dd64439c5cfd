#pragma once

#include "services/system/file_picker.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace korvena {

// The outbox before an export: package files, bytes of all files, and those bytes as text.
struct AuditStatistics
{
    int pendingCount = 0;
    std::int64_t totalSize = 0;
    QString formattedSize;
};

// How an export ended. Only `exported` carries the target folder; `failed` carries the reason
// the user is shown, so a failure is never reported as a cancelled choice.
struct LocalAuditResult
{
    enum class Outcome { exported, nothingToExport, cancelled, failed };

    Outcome outcome = Outcome::failed;
    QString folder;   // exported: the target folder's full path
    QString message;  // the tracked operation's closing message

    [[nodiscard]] bool isExported() const { return outcome == Outcome::exported; }
};

// Copies the current card's outbox and its last proof-of-audit request (UID + ".arp") into a
// folder the user chooses, inside a sub-folder named by the UID (UID + "_" + local time stamp when
// that exists). Copies only; moves and deletes nothing in the card's folders. Progress goes to the
// callbacks and to the tracked operation "local_audit_export". One object per use.
class LocalAuditService
{
public:
    static inline const QString operationId = QStringLiteral("local_audit_export");
    using ProgressCallback = std::function<void(int position, int total)>;
    using StatusCallback = std::function<void(const QString &status)>;

    explicit LocalAuditService(std::shared_ptr<FilePicker> picker);

    [[nodiscard]] QCoro::Task<AuditStatistics> getAuditStatistics();
    // Never fails: every ending is one of the outcomes.
    [[nodiscard]] QCoro::Task<LocalAuditResult> exportAuditPackages(ProgressCallback onProgress,
                                                                   StatusCallback onStatus);

    // "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB", "2.0 GB".
    [[nodiscard]] static QString formatBytes(std::int64_t bytes);
    // "yyyy-MM-ddTHH-mm-ss" of the current local time.
    [[nodiscard]] static QString folderTimeStamp();

private:
    [[nodiscard]] QCoro::Task<LocalAuditResult> runExport(ProgressCallback onProgress, StatusCallback onStatus);

    std::shared_ptr<FilePicker> m_picker;
};

} // namespace korvena
