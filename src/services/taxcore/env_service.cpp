/*
 * Holds the state of the inserted card (its UID, two folders, built environment and cached
 * configuration) and sends the card's reads and writes to the right files. initEnvironment() sets
 * the UID and folders, configureOffline() builds the environment on top of them, and reset() drops
 * them all. The env and rates files are read through caches whose generation number tells when a
 * parsed value is out of date. validate() decides whether an invoice may go on. Where a coroutine
 * needs the environment after an await it checks again, because a reset can run in between.
 */
#include "services/taxcore/env_service.h"

#include "models/exceptions/app_exception.h"
#include "models/exceptions/error_response.h"
#include "models/taxcore/proof_of_audit_request.h"
#include "services/store/card_folder.h"
#include "services/store/delivered_ledger.h"
#include "services/mrc_service.h"
#include "services/notification/notification_service.h"
#include "services/store/outbox_reader.h"
#include "services/registry/service_locator.h"
#include "services/status_record.h"
#include "services/store/stored_invoice_index.h"
#include "services/system/file_service.h"
#include "services/system/log_to_error_log.h"
#include "utils/detached_task.h"
#include "utils/durable_file.h"
#include "utils/logger.h"
#include "utils/text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

[[noreturn]] void fail(const std::string &message)
{
    throw GeneralException(message);
}

QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

QCoro::Task<bool> EnvService::initEnvironment(std::string host, std::string uid)
{
    // Host and UID become folder names, so both are checked before anything is created on disk.
    const std::optional<std::string> hostPath = CardFolder::hostFolderPath(host);
    if (!hostPath || !CardFolder::isPlainFolderName(uid))
        fail("Invalid card folder name");
    auto files = serviceLocator().get<FileService>();
    const QString hostFolder = co_await files->createFolder(q(*hostPath));
    const QString uidFolder = co_await files->createFolder(q(uid), hostFolder);
    // Set only once both folders exist, so a failure above leaves the previous values untouched.
    // The index refresh below needs m_uidFolder, which findDestination() reads.
    m_hostFolder = hostFolder;
    m_uidFolder = uidFolder;
    m_uid = uid;
    // A card start lists the stored invoices again, so files put there by hand are seen.
    StoredInvoiceIndex::instance().refresh(findDestination(DataType::response));
    co_return co_await CardFolder::createContents(uidFolder, uid);
}

QCoro::Task<QString> EnvService::deviceSerialNumber(CertData certData)
{
    // A certificate without an environment id still gets a serial number.
    std::optional<QString> envId;
    try {
        envId = q(certData.envId());
    } catch (const std::exception &) {
        envId.reset();
    }
    co_return co_await serviceLocator().get<MrcService>()->getDeviceSerialNumber(envId);
}

QCoro::Task<Environment> EnvService::configureOffline(RsaPublicKey taxCorePublicKey, SecureElement secureElement)
{
    if (!m_uid || !m_hostFolder || !m_uidFolder)
        fail("Env is not initialized");
    const QString serial = co_await deviceSerialNumber(secureElement.certData);

    // Missing or damaged parameters leave the URL empty and do not stop the build;
    // setVerificationUrl() can fill it in later.
    std::string verificationUrl;
    try {
        verificationUrl = readEnvParameters().endpoints.root;
    } catch (const std::exception &) {
        verificationUrl.clear();
    }
    const TaxConfig taxConfig = findTaxConfig();

    // The awaits above may have let a reset in; the environment is only built for the card seen.
    if (!m_uid || !m_hostFolder || !m_uidFolder)
        fail("Env is not initialized");
    Environment environment{*m_uid,
                            *m_hostFolder,
                            *m_uidFolder,
                            std::move(taxCorePublicKey),
                            serial.toStdString(),
                            std::move(verificationUrl),
                            taxConfig,
                            std::move(secureElement)};
    m_environment = environment;
    // The caller gets a copy. Later changes through setVerificationUrl(), setSecureElement() or
    // findTaxConfig() show only in currentEnv().
    co_return environment;
}

// The reference points into m_environment, so it must not be kept across a reset().
const Environment &EnvService::currentEnv() const
{
    if (!m_environment)
        fail("Env is not initialized");
    return *m_environment;
}

void EnvService::setVerificationUrl(std::string url)
{
    if (m_environment)
        m_environment->verificationUrl = std::move(url);
}

std::optional<QString> EnvService::findAppFile(ConfigFileType type) const
{
    if (!m_uidFolder || !m_uid)
        return std::nullopt;
    return CardFolder::appFile(*m_uidFolder, *m_uid, type);
}

std::optional<QString> EnvService::readAppFile(ConfigFileType type) const
{
    const std::optional<QString> path = findAppFile(type);
    if (!path)
        return std::nullopt;
    // These two files are read for every invoice check and go through their caches; the other
    // types are read through CardFolder at each call.
    if (type == ConfigFileType::env)
        return m_envFile.text(*path);
    if (type == ConfigFileType::rates)
        return m_ratesFile.text(*path);
    return CardFolder::readText(*path);
}

EnvParameters EnvService::readEnvParameters() const
{
    const std::optional<QString> text = readAppFile(ConfigFileType::env);
    if (!text)
        fail("Env parameters not found");
    // The text is fetched before the generations are compared, so the number belongs to the
    // content just seen. Parsing is repeated only when that number has changed.
    if (!m_envParameters || m_envParameters->generation != m_envFile.generation()) {
        std::optional<EnvParameters> parsed;
        // A blank file is remembered as "no value" and then fails like a missing one. When parsing
        // throws, nothing is remembered, so the next call parses and fails again instead of
        // serving the old parameters.
        if (!text->trimmed().isEmpty())
            parsed = EnvParameters::fromJson(parseJson(text->toStdString()));
        m_envParameters = ParsedFile<std::optional<EnvParameters>>{m_envFile.generation(), std::move(parsed)};
    }
    if (!m_envParameters->value)
        fail("Env parameters not found");
    return *m_envParameters->value;
}

TaxConfig EnvService::findTaxConfig()
{
    // The result is also stored in the environment, so without one there is only an empty
    // configuration, whatever the rates file holds.
    if (!m_environment)
        return {};
    try {
        const std::optional<QString> text = readAppFile(ConfigFileType::rates);
        if (!text || text->trimmed().isEmpty())
            return {};
        if (!m_taxConfig || m_taxConfig->generation != m_ratesFile.generation())
            m_taxConfig = ParsedFile<TaxConfig>{m_ratesFile.generation(), parseTaxConfig(*text)};
        const TaxConfig &config = m_taxConfig->value;
        if (config.taxRateGroups.empty())
            return {};
        // Reached only with at least one rate group. On the empty answers above, the environment
        // keeps the configuration it had, although the caller gets an empty one.
        m_environment->taxConfig = config;
        return config;
    } catch (const std::exception &e) {
        // Damaged rates leave only a debug line here; configurationProblem() is what makes them
        // visible to the user.
        Logger::debug("[EnvService.findTaxConfig] " + exceptionText(e));
        return {};
    }
}

// Splits the text at ";" and returns the first part that exactly equals a supported language. With
// "en-US" and "fr-FR" supported, "de-DE; fr-FR" is cut at position 5, "de-DE" is not found, and
// the trimmed rest "fr-FR" is returned; "fr" alone would not match. Without a match the first
// supported language is the answer, and with no supported languages it throws.
std::string EnvService::findSupportedLocale(const std::optional<std::string> &acceptLanguage) const
{
    std::vector<std::string> supported;
    try {
        supported = readEnvParameters().supportedLanguages;
    } catch (const std::exception &) {
        supported.clear();
    }
    if (acceptLanguage && !acceptLanguage->empty()) {
        std::string_view rest = *acceptLanguage;
        while (true) {
            const std::size_t end = rest.find(';');
            // In the last part end is npos and substr takes all that remains, so that part is
            // compared before the loop ends.
            const std::string part = trim(rest.substr(0, end));
            if (std::find(supported.begin(), supported.end(), part) != supported.end())
                return part;
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    if (supported.empty())
        throw StateError("No supported languages");
    return supported.front();
}

// Tells damage apart from absence: no card, a missing file and a blank file all give none. Only
// one problem is returned, the environment parameters before the tax rates.
std::optional<std::string> EnvService::configurationProblem() const
{
    if (!m_uidFolder || !m_uid)
        return std::nullopt;
    const auto damaged = [&](ConfigFileType type, const char *what, const std::exception &e) {
        return std::string("the ") + what + " (" + ConfigFileTypeX::fileName(type, *m_uid) + ") cannot be read: "
               + logSafeText(exceptionText(e), 160);
    };
    try {
        (void)readEnvParameters();
    } catch (const std::exception &e) {
        // Empty is "not received yet"; a file that cannot even be opened is no content to judge.
        const std::optional<QString> text = readAppFileOrNone(ConfigFileType::env);
        if (text && !text->trimmed().isEmpty())
            return damaged(ConfigFileType::env, "environment parameters", e);
    }
    const std::optional<QString> rates = readAppFileOrNone(ConfigFileType::rates);
    if (!rates || rates->trimmed().isEmpty())
        return std::nullopt;
    try {
        // Shares the parsed value with findTaxConfig(), so good rates are parsed once for both.
        // Damaged rates are never stored here, so each call finds the damage again.
        if (!m_taxConfig || m_taxConfig->generation != m_ratesFile.generation())
            m_taxConfig = ParsedFile<TaxConfig>{m_ratesFile.generation(), parseTaxConfig(*rates)};
    } catch (const std::exception &e) {
        return damaged(ConfigFileType::rates, "tax rates", e);
    }
    return std::nullopt;
}

void EnvService::reportConfigurationProblem() const
{
    // Only a change is reported, so the same damage met at every invoice gives one log entry and
    // one notification. A call that finds no problem clears the memory, and the same damage is
    // then reported anew.
    const std::optional<std::string> problem = configurationProblem();
    if (problem == m_reportedProblem)
        return;
    m_reportedProblem = problem;
    if (!problem)
        return;
    const std::string message = "Device not configured: " + *problem
                                + "; invoices are refused until the back end sends the configuration again";
    Logger::error("[EnvService] " + message);
    ErrorLogDetails details;
    details.errorCode = "2400";
    std::string category = "INITIALIZATION_ERROR";
    // The message is copied, not moved, because the notification below still needs it. The task is
    // detached since this method is no coroutine and cannot wait for the log.
    startDetached(logToErrorLog(std::move(category), message, std::move(details)), "EnvService.reportConfigurationProblem");
    if (serviceLocator().isRegistered<NotificationService>()) {
        NotificationService &notifications = *serviceLocator().get<NotificationService>();
        // The ready state is taken back first, so that it does not stand beside the notice that
        // the card is not configured.
        notifications.clearStatusNotification(NotificationType::readyToSign);
        notifications.showStatusNotification(QString::fromStdString(message), NotificationType::smartCardNotConfigured);
    }
}

// Lets configurationProblem() treat a file that cannot be read like a missing one, where
// readAppFile() would throw.
std::optional<QString> EnvService::readAppFileOrNone(ConfigFileType type) const
{
    try {
        return readAppFile(type);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

TaxConfig EnvService::parseTaxConfig(const QString &text)
{
    const Json json = parseJson(text.toStdString());
    // The rates may come as a bare array. [{...}] is wrapped into {"taxRateGroups": [{...}]}, so
    // both forms pass through the same fromJson.
    if (json.is_array())
        return TaxConfig::fromJson(Json{{"taxRateGroups", json}});
    return TaxConfig::fromJson(json);
}

bool EnvService::isEnvInitialized() const
{
    if (!m_uid || !m_hostFolder || !m_uidFolder || !m_environment)
        return false;
    const std::optional<QString> env = readAppFile(ConfigFileType::env);
    const std::optional<QString> rates = readAppFile(ConfigFileType::rates);
    // Existence alone is not enough: an empty file means that the configuration has not been
    // received yet.
    return env && !env->isEmpty() && rates && !rates->isEmpty();
}

bool EnvService::isConfigured() const
{
    return isEnvInitialized() && m_environment->isValid();
}

void EnvService::validate() const
{
    // Comes first also because it proves that the environment and both folders are set, which the
    // code below dereferences without asking.
    if (!isEnvInitialized())
        throw ErrorResponse::notConfigured();
    if (const std::optional<std::string> problem = configurationProblem()) {
        // Reported before the throw, so the user is told even if the caller only refuses the
        // invoice.
        reportConfigurationProblem();
        throw MissingConfiguration(*problem);
    }
    // isConfigured less the files just read: every invoice passes here. Those files lie in the
    // folders the environment names when it names the ones they were read from, so the folders
    // need no look of their own then.
    const bool filesInItsFolders = m_environment->uidFolder == *m_uidFolder && m_environment->hostFolder == *m_hostFolder;
    if (!m_environment->isComplete() || (!filesInItsFolders && !m_environment->hasFolders()))
        throw ErrorResponse::noSecureElement();
}

void EnvService::reset()
{
    // The parsed values go together with the file caches, since their generation numbers mean
    // something only against those caches.
    m_envFile.clear();
    m_ratesFile.clear();
    m_envParameters.reset();
    m_taxConfig.reset();
    m_environment.reset();
    m_uid.reset();
    m_hostFolder.reset();
    m_uidFolder.reset();
}

void EnvService::setSecureElement(SecureElement secureElement)
{
    // Accepts only the card the environment was built for. Wrapping the uid in an optional makes a
    // certificate without a serial number compare unequal, so it is ignored as well.
    if (!m_environment || secureElement.certData.serialNumber != std::optional<std::string>(m_environment->uid))
        return;
    m_environment->secureElement = std::move(secureElement);
}

// Throws without a card, unlike the save and move methods below, which then do nothing.
QString EnvService::findDestination(DataType type) const
{
    if (!m_uidFolder)
        fail("Data directory not found");
    return CardFolder::dataFolder(*m_uidFolder, type);
}

void EnvService::saveContent(ConfigFileType type, Json data)
{
    // The path is settled before the write starts, so a reset while it runs does not redirect it.
    const std::optional<QString> path = findAppFile(type);
    if (!path)
        fail("Config file not found");
    auto files = serviceLocator().get<FileService>();
    // The lambda captures nothing and takes everything as by-value parameters. Parameters live in
    // the coroutine's own frame, while captures would be gone with the lambda object when this
    // method returns and the write is still running.
    QCoro::Task<> write = [](std::shared_ptr<FileService> files, QString path, ConfigFileType type,
                             Json data) -> QCoro::Task<> {
        // These two types hold plain text: the value "abc" is written as abc, where the JSON
        // branch would write it with its quotes. A value that is not text fails inside the
        // detached task, so the caller does not see it.
        if (type == ConfigFileType::config || type == ConfigFileType::arp) {
            if (!data.is_string())
                fail("Content must be text");
            co_await files->saveStringContent(path, q(data.get<std::string>()));
        } else {
            co_await files->saveJsonContent(path, std::move(data));
        }
    }(files, *path, type, std::move(data));
    // Failures of the write are not the caller's; they end in the diagnostic log.
    startDetached(std::move(write), "EnvService.saveContent");
}

// Nothing is awaited, so the file is written when the task completes and, unlike in saveContent(),
// a failure reaches whoever awaits it. The same holds for saveToOutbox().
QCoro::Task<> EnvService::saveToResponse(std::string requestId, Json json)
{
    if (!m_uidFolder)
        co_return;
    CardFolder::writeDataFile(*m_uidFolder, DataType::response, requestId, json);
}

QCoro::Task<> EnvService::saveToOutbox(std::string invoiceNumber, Json json)
{
    if (!m_uidFolder)
        co_return;
    CardFolder::writeDataFile(*m_uidFolder, DataType::outbox, invoiceNumber, json);
}

// Writes the file that saveContent() writes for the same type, but within the task, so the caller
// learns of a failure.
QCoro::Task<> EnvService::saveAuditRequestPayload(AuditRequestPayload payload)
{
    const std::optional<QString> path = findAppFile(ConfigFileType::arp);
    if (!path)
        co_return;
    writeFileDurably(*path, QByteArray::fromStdString(writeJson(payload.toJson())));
}

QCoro::Task<> EnvService::saveProofOfAuditResponse(std::string text)
{
    if (!m_uidFolder || !m_uid)
        co_return;
    writeFileDurably(*m_uidFolder + u"/"_s + q(*m_uid) + u".poa"_s, QByteArray::fromStdString(text));
}

// moveToTrash() and moveToBad() differ only in the target they pass here.
QCoro::Task<> EnvService::moveFromOutbox(std::string invoiceNumber, DataType target)
{
    if (!m_uidFolder)
        co_return;
    co_await DeliveredLedger::filePackageOffLoop(*m_uidFolder, std::move(invoiceNumber), target);
}

QCoro::Task<> EnvService::moveToTrash(std::string invoiceNumber)
{
    co_await moveFromOutbox(std::move(invoiceNumber), DataType::trash);
}

QCoro::Task<> EnvService::moveToBad(std::string invoiceNumber)
{
    co_await moveFromOutbox(std::move(invoiceNumber), DataType::bad);
}

// A missing card and a failed count both give 0, so 0 does not prove that the outbox is empty;
// getOutboxSize() answers in the same way.
QCoro::Task<int> EnvService::getOutboxCount()
{
    if (!m_uidFolder)
        co_return 0;
    try {
        const qsizetype count = co_await OutboxReader::countPackagesOffLoop(*m_uidFolder);
        co_return static_cast<int>(count);
    } catch (...) {
        Logger::debug("[EnvService.getOutboxCount] " + exceptionText(std::current_exception()));
    }
    co_return 0;
}

QCoro::Task<std::int64_t> EnvService::getOutboxSize()
{
    if (!m_uidFolder)
        co_return 0;
    try {
        co_return co_await OutboxReader::measureOffLoop(*m_uidFolder);
    } catch (...) {
        Logger::debug("[EnvService.getOutboxSize] " + exceptionText(std::current_exception()));
    }
    co_return 0;
}

QCoro::Task<std::vector<AuditPackage>> EnvService::getOutboxAuditPackages()
{
    if (!m_uidFolder) {
        Logger::warning("[EnvService.getOutboxAuditPackages] no card folder");
        co_return std::vector<AuditPackage>();
    }
    // Failures are passed on here, unlike in the count and the size, so a caller does not take an
    // unreadable outbox for an empty one.
    co_return co_await OutboxReader::readPackagesOffLoop(*m_uidFolder);
}

QCoro::Task<Status> EnvService::readStatus()
{
    StatusRecord::EnvironmentState state;
    state.initialized = isEnvInitialized();
    // initialized is true only when m_environment is set, so the dereference is sound although the
    // check for it comes just below.
    state.configured = state.initialized && m_environment->isValid();
    if (!m_environment)
        fail("Env is not initialized");
    try {
        state.supportedLanguages = readEnvParameters().supportedLanguages;
    } catch (const std::exception &) {
        state.supportedLanguages.clear();
    }
    state.taxConfig = findTaxConfig();
    // Copied before the first await, so the certificate used for the serial number stays valid
    // even if a reset drops the environment meanwhile.
    state.secureElement = m_environment->secureElement;

    const QString serial = co_await deviceSerialNumber(state.secureElement.certData);
    std::string lastInvoiceNumber;
    if (m_uid)
        lastInvoiceNumber = co_await StatusRecord::readLastInvoiceNumber(*m_uid);
    // Checked again because the awaits may have let a reset in, and the uid is read from the
    // environment below.
    if (!m_environment)
        fail("Env is not initialized");
    co_return StatusRecord::build(state, m_environment->uid, serial.toStdString(), lastInvoiceNumber);
}

} // namespace korvena
