#pragma once

#include "models/data/config_file_type.h"
#include "models/data/data_type.h"
#include "models/data/env_parameters.h"
#include "models/data/environment.h"
#include "models/taxcore/audit_package.h"
#include "models/taxcore/status.h"
#include "utils/cached_file.h"
#include "utils/json_writer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvena {

struct AuditRequestPayload;

// A value parsed from a cached file, with the file's generation it was parsed from. At namespace
// scope: clang 14 crashes on the default initialiser of a class template nested in a class.
template<typename T>
struct ParsedFile
{
    std::uint64_t generation = 0;
    T value;
};

// The inserted card's environment: its card folder (CardFolder) and the files there, the
// environment parameters, the tax rates and the receipt language, the gate of the invoice road.
// The folder's files are written by CardFolder, filed by DeliveredLedger and read by OutboxReader;
// the status record is StatusRecord's. State lasts until reset (card removed, reader lost,
// services restarted).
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
    // The card folder of the card read, from initEnvironment on; none before.
    [[nodiscard]] const std::optional<QString> &uidFolder() const { return m_uidFolder; }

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

    // The rates file's text: the bare array of groups or an object with "taxRateGroups".
    [[nodiscard]] static TaxConfig parseTaxConfig(const QString &text);

private:
    // The parameters' or the rates' file, from the cache while it is unchanged.
    [[nodiscard]] std::optional<QString> readAppFile(ConfigFileType type) const;
    [[nodiscard]] std::optional<QString> readAppFileOrNone(ConfigFileType type) const;
    // The device serial number of the card's environment.
    [[nodiscard]] static QCoro::Task<QString> deviceSerialNumber(CertData certData);
    [[nodiscard]] QCoro::Task<> moveFromOutbox(std::string invoiceNumber, DataType target);

    // Every invoice reads the parameters and the rates: kept with what was parsed from them
    // until the files change (ParsedFile).
    mutable CachedFile m_envFile;
    mutable CachedFile m_ratesFile;
    mutable std::optional<ParsedFile<std::optional<EnvParameters>>> m_envParameters; // none: a blank file
    mutable std::optional<ParsedFile<TaxConfig>> m_taxConfig;

    mutable std::optional<std::string> m_reportedProblem;
    std::optional<Environment> m_environment;
    std::optional<QString> m_hostFolder;
    std::optional<QString> m_uidFolder;
    std::optional<std::string> m_uid;
};

} // namespace korvena
