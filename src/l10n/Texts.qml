pragma Singleton
import QtQuick

// The parameterised texts that several screens share. Plurals use %n: Serbian has the forms one,
// few and other, and "few" carries the "other" text.
QtObject {
    function failedToRestartServices(error) { return qsTr("Failed to restart services: %1").arg(error) }
    function amountLine(amount) { return qsTr("Amount: %1").arg(amount) }
    function exportFailed(error) { return qsTr("Failed to export logs: %1").arg(error) }
    function commandsImported(count) { return qsTr("Successfully imported %1 commands").arg(count) }
    function failedToImportCommands(error) { return qsTr("Failed to import commands: %1").arg(error) }
    function auditExportSuccess(path) { return qsTr("Successfully exported audit packages to: %1").arg(path) }
    function auditExportFailed(error) { return qsTr("Failed to export audit packages: %1").arg(error) }
    function auditExportSummary(count, size) { return qsTr("Export %1 audit packages (%2)?").arg(count).arg(size) }
    function failedToReadFromCard(error) { return qsTr("Failed to read from card: %1").arg(error) }
    function auditSyncResult(delivered, failed) { return qsTr("%1 synced, %2 failed").arg(delivered).arg(failed) }
    function auditPendingCount(n) { return qsTr("%n invoice(s) waiting to sync", "", n) }
    function wrongPin(n) { return qsTr("Wrong PIN code. %n attempt(s) remaining", "", n) }
    function attemptsLeft(n) { return qsTr("%n attempt(s) remaining", "", n) }
}
