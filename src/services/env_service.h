#pragma once

#include "models/data/config_file_type.h"
#include "models/data/data_type.h"
#include "models/data/env_parameters.h"
#include "models/data/environment.h"
#include "models/taxcore/audit_package.h"
#include "models/taxcore/status.h"
#include "services/outbox_listing.h"
#include "utils/cached_file.h"
#include "utils/json_writer.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvena {

struct AuditRequestPayload;

// The inserted card's environment and its part of the fiscal file store under the data root:
// <root>/<host>/<uid>/ with the per-card files and the folders "outbox", "sent", "response",
// "bad" and "trash". State lasts until reset (card removed, reader lost, services restarted).
class EnvService
{
public:
    // Creates the host and card folders, the four per-card files and the five data folders;
    // existing files keep their content. True when all of them exist.
    [[nodiscard]] QCoro::Task<bool> initEnvironment(std::string host, std::string uid);
    // Builds the offline environment and makes it the current one. Fails without initEnvironment.
    [[nodiscard]] QCoro::Task<Environment> configureOffline(RsaPublicKey taxCorePublicKey, SecureElement secureElement);

    [[nodiscard]] bool hasEnvironment() const { return m_environment.has_value(); }
    // GeneralException "Env is not initialized" without one.
    [[nodiscard]] const Environment &currentEnv() const;
    // Back-end commands may replace it in memory.
    void setVerificationUrl(std::string url);
    // The card's data once its PIN is verified: the environment is built before the PIN is known.
    // Nothing happens without an environment or for another card.
    void setSecureElement(SecureElement secureElement);
    [[nodiscard]] const std::optional<std::string> &uid() const { return m_uid; }

    // Throws "Env parameters not found" without a card folder or for an empty file; the file
    // system's or the parser's failure otherwise.
    [[nodiscard]] EnvParameters readEnvParameters() const;
    // Never fails; a configuration with groups becomes the environment's.
    TaxConfig findTaxConfig();
    // The receipt language for an Accept-Language value; StateError with no supported language.
    [[nodiscard]] std::string findSupportedLocale(const std::optional<std::string> &acceptLanguage) const;

    // What the card's stored configuration lacks although its files are there: the environment
    // parameters' or the tax rates' file holds text that does not read (cut short, say). None
    // while both read, and for files still empty (nothing received yet). Cheap while the files
    // stay as they are.
    [[nodiscard]] std::optional<std::string> configurationProblem() const;
    // The operator hears of a configuration problem once per damaged content: an
    // "INITIALIZATION_ERROR" entry and a notification. Nothing without a problem.
    void reportConfigurationProblem() const;

    [[nodiscard]] bool isEnvInitialized() const;
    [[nodiscard]] bool isConfigured() const;
    // The invoice road's gate: ErrorResponse::notConfigured (its message naming a damaged
    // configuration file, which is reported), then ErrorResponse::noSecureElement.
    void validate() const;
    void reset();

    [[nodiscard]] std::optional<QString> findAppFile(ConfigFileType type) const;
    // GeneralException "Data directory not found" without a card folder.
    [[nodiscard]] QString findDestination(DataType type) const;

    // Starts the write and returns; "Config file not found" without a card folder.
    void saveContent(ConfigFileType type, Json data);
    // Nothing happens without a card folder. Ids that are not plain file names are refused.
    [[nodiscard]] QCoro::Task<> saveToResponse(std::string requestId, Json json);
    [[nodiscard]] QCoro::Task<> saveToOutbox(std::string invoiceNumber, Json json);
    [[nodiscard]] QCoro::Task<> saveAuditRequestPayload(AuditRequestPayload payload);
    [[nodiscard]] QCoro::Task<> saveProofOfAuditResponse(std::string text);
    [[nodiscard]] QCoro::Task<> moveToTrash(std::string invoiceNumber);
    [[nodiscard]] QCoro::Task<> moveToBad(std::string invoiceNumber);

    // 0, 0 and empty without a card folder, without "outbox" or on any failure.
    [[nodiscard]] QCoro::Task<int> getOutboxCount();
    [[nodiscard]] QCoro::Task<std::int64_t> getOutboxSize();
    [[nodiscard]] QCoro::Task<std::vector<AuditPackage>> getOutboxAuditPackages();

    // Fails with "Env is not initialized" without a current environment.
    [[nodiscard]] QCoro::Task<Status> readStatus();

    // A stored file's id: letters, digits, "-" and "_" only, so it can never name another folder.
    [[nodiscard]] static bool isSafeFileId(const std::string &id);
    // <uidFolder>/<folder of type>/<id>.json, written whole and synced to disk before returning.
    // Throws GeneralException for an unsafe id or a failed write, NameTakenError when a package's
    // name already holds another content (which stays).
    static void writeDataFile(const QString &uidFolder, DataType type, const std::string &id, const Json &json);
    // The same with the JSON text already written.
    static void writeDataFile(const QString &uidFolder, DataType type, const std::string &id, const QByteArray &text);

    // The file of a card folder that lists, one a line, the invoices whose packages had a verdict,
    // so that a package removed from "trash" or "bad" is never built and sent again.
    static constexpr const char *deliveredFileName = "delivered.txt";
    // Files the package of a delivered invoice in that card folder: the invoice is recorded as
    // delivered, then the package goes from "outbox" to target ("trash" or "bad") by one rename.
    // Throws GeneralException for an unsafe id, a package not in "outbox" or a failed write.
    static void filePackage(const QString &uidFolder, const std::string &invoiceNumber, DataType target);
    // filePackage on the thread pool: its syncs never hold up the event loop.
    [[nodiscard]] static QCoro::Task<> filePackageOffLoop(QString uidFolder, std::string invoiceNumber, DataType target);
    [[nodiscard]] static std::set<std::string> readDeliveredInvoices(const QString &uidFolder);
    // <uidFolder>/outbox/<invoiceNumber>.json
    [[nodiscard]] static QString outboxPackagePath(const QString &uidFolder, const std::string &invoiceNumber);
    // The packages of that card folder's "outbox" in the order of the listing. A file that does
    // not read as a package is moved aside to "bad" (kept, under a new name when its own is
    // taken there) with one "AUDIT_ERROR" entry, so that the waiting count is true.
    [[nodiscard]] static std::vector<AuditPackage> readOutboxPackages(const QString &uidFolder);
    // The names of the package files in that card folder's "outbox", in name order: what a
    // synchronisation goes through, reading a few packages at a time, so that a month offline
    // never has to fit in memory at once.
    [[nodiscard]] static OutboxListing listOutboxPackageFiles(const QString &uidFolder);
    // Those of the named files that read as packages, in the order given; unreadable files are skipped.
    [[nodiscard]] static std::vector<AuditPackage> readOutboxPackages(const QString &uidFolder, const QStringList &names);
    // The two above off the event loop.
    [[nodiscard]] static QCoro::Task<OutboxListing> listOutboxPackageFilesOffLoop(QString uidFolder);
    [[nodiscard]] static QCoro::Task<std::vector<AuditPackage>> readOutboxPackagesOffLoop(QString uidFolder,
                                                                                         QStringList names);

private:
    static void setAsideDamagedPackage(const QString &uidFolder, const QFileInfo &file, const std::string &failure);
    // The parameters' or the rates' file, from the cache while it is unchanged.
    [[nodiscard]] std::optional<QString> readAppFile(ConfigFileType type) const;
    [[nodiscard]] std::optional<QString> readAppFileOrNone(ConfigFileType type) const;
    [[nodiscard]] static TaxConfig parseTaxConfig(const QString &text);
    [[nodiscard]] QCoro::Task<std::string> readLastInvoiceNumber();
    // The device serial number of the card's environment.
    [[nodiscard]] static QCoro::Task<QString> deviceSerialNumber(CertData certData);
    [[nodiscard]] QCoro::Task<> moveFromOutbox(std::string invoiceNumber, DataType target);

    // Every invoice reads the parameters and the rates: kept with what was parsed from them
    // until the files change.
    template<typename T>
    struct Parsed
    {
        std::uint64_t generation = 0;
        T value;
    };
    mutable CachedFile m_envFile;
    mutable CachedFile m_ratesFile;
    mutable std::optional<Parsed<std::optional<EnvParameters>>> m_envParameters; // none: a blank file
    mutable std::optional<Parsed<TaxConfig>> m_taxConfig;

    mutable std::optional<std::string> m_reportedProblem;
    std::optional<Environment> m_environment;
    std::optional<QString> m_hostFolder;
    std::optional<QString> m_uidFolder;
    std::optional<std::string> m_uid;
};

} // namespace korvena
