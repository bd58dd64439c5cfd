/*
 * Looks after the folder of the card in use: its configuration files, stored invoices and audit
 * packages. initEnvironment makes the folders and remembers them, configureOffline builds the
 * environment on top, and validate checks both. reset drops this state, so configureOffline and
 * readStatus look at the members again after their awaits. The methods that take the card folder
 * as a parameter touch no member, which lets them run on worker threads while the card changes. A
 * package is written to "outbox" and later moved to another folder, with its number recorded as
 * delivered just before the move.
 */
#include "services/env_service.h"

#include "models/exceptions/app_exception.h"
#include "models/exceptions/error_response.h"
#include "models/taxcore/proof_of_audit_request.h"
#include "services/card/secure_element_service.h"
#include "services/system/log_to_error_log.h"
#include "services/mrc_service.h"
#include "services/notification/notification_service.h"
#include "services/service_locator.h"
#include "services/stored_invoice_index.h"
#include "services/system/file_service.h"
#include "utils/detached_task.h"
#include "utils/durable_file.h"
#include "utils/logger.h"
#include "utils/off_loop.h"
#include "utils/text.h"

#include "utils/date_time.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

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

// A host or UID from the card certificate names a folder; one that would leave the data root
// (a separator, "." or "..") is refused.
bool isPlainFolderName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The card's host text names one folder per "/"-separated segment ("host:8443/api" is two
// levels); a trailing "/" adds none. Empty when a segment could leave the data root.
std::optional<std::string> hostFolderPath(const std::string &host)
{
    // Empty segments are kept by the split and refused further down: "a//b" gives "a", "" and "b",
    // and the middle one makes the result nullopt.
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = host.find('/', start);
        segments.push_back(host.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Drops the empty segment after a trailing "/". The size test keeps the single empty segment
    // of an empty host, so that isPlainFolderName refuses it instead of an empty path being
    // returned.
    if (segments.size() > 1 && segments.back().empty())
        segments.pop_back();
    std::string path;
    for (const std::string &segment : segments) {
        if (!isPlainFolderName(segment))
            return std::nullopt;
        path += (path.empty() ? "" : "/") + segment;
    }
    return path;
}

QString readWholeText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("Cannot open file: " + path.toStdString() + " (" + file.errorString().toStdString() + ")");
    return QString::fromUtf8(file.readAll());
}

// ConfigFileType::arp is not in the list: initEnvironment does not create that file, which comes
// into being with the first write to it.
const std::vector<ConfigFileType> &createdFiles()
{
    static const std::vector<ConfigFileType> files{ConfigFileType::env, ConfigFileType::commands,
                                                   ConfigFileType::rates, ConfigFileType::config};
    return files;
}

// These names have to agree with DataTypeX::name, from which the writes and moves build their
// paths; otherwise the folders made at card start are not the ones used later.
std::vector<QString> dataFolderNames()
{
    return {u"outbox"_s, q(DataTypeX::sentFolder), u"response"_s, u"bad"_s, u"trash"_s};
}

} // namespace

// Accepts ASCII letters, digits, "-" and "_" only. Separators and dots are refused, so an id can
// neither leave its folder nor bring an extension: "AB12-AB12-57" passes, "../x" does not.
bool EnvService::isSafeFileId(const std::string &id)
{
    if (id.empty())
        return false;
    for (const char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

void EnvService::writeDataFile(const QString &uidFolder, DataType type, const std::string &id, const Json &json)
{
    writeDataFile(uidFolder, type, id, QByteArray::fromStdString(writeJson(json)));
}

void EnvService::writeDataFile(const QString &uidFolder, DataType type, const std::string &id, const QByteArray &text)
{
    if (!isSafeFileId(id))
        fail("Invalid file name: " + id);
    const QString folder = uidFolder + u"/"_s + q(DataTypeX::name(type));
    const QString path = folder + u"/"_s + q(id) + u".json"_s;
    // A package never takes the place of another invoice's; a stored invoice is replaced by a
    // later one of the same request id.
    const auto write = type == DataType::outbox ? writeNewFileDurably : writeFileDurably;
    try {
        write(path, text, 0644);
    } catch (const GeneralException &) {
        // The folders are made with the card folder; one removed since is made again.
        if (QFileInfo::exists(folder) || !QDir(uidFolder).exists())
            throw;
        // Only the one data folder is made. The test above has already rethrown when the card
        // folder itself is gone, so a card folder that was removed as a whole does not come back
        // half empty through a late write.
        if (!QDir(uidFolder).mkdir(q(DataTypeX::name(type))))
            fail("Cannot create directory: " + folder.toStdString());
        write(path, text, 0644);
    }
    if (type == DataType::response) {
        // Its counter ranks it among the stored invoices; text that is no invoice ranks nowhere.
        try {
            // The file is already written at this point. Trouble with the index is therefore
            // logged and not thrown, or the caller would take a stored invoice for a failed write.
            const Json invoice = parseJson(std::string_view(text.constData(), std::size_t(text.size())));
            StoredInvoiceIndex::instance().recordWritten(path, invoice.at("result").at("totalCounter").get<std::int64_t>());
        } catch (const std::exception &e) {
            Logger::warning("[EnvService.writeDataFile] " + path.toStdString() + ": " + e.what());
        }
    }
}

QCoro::Task<bool> EnvService::initEnvironment(std::string host, std::string uid)
{
    // Both names are checked before a folder is made or a member set, so a refused name leaves the
    // state as it was.
    const std::optional<std::string> hostPath = hostFolderPath(host);
    if (!hostPath || !isPlainFolderName(uid))
        fail("Invalid card folder name");
    auto files = serviceLocator().get<FileService>();
    const QString hostFolder = co_await files->createFolder(q(*hostPath));
    const QString uidFolder = co_await files->createFolder(q(uid), hostFolder);
    // Set only after both createFolder calls have come back; if one of them throws, the members
    // keep their earlier values.
    m_hostFolder = hostFolder;
    m_uidFolder = uidFolder;
    m_uid = uid;
    // A card start lists the stored invoices again, so files put there by hand are seen.
    StoredInvoiceIndex::instance().refresh(findDestination(DataType::response));

    // One failed file or folder does not stop the others. The caller learns of it through false,
    // while the folder members stay set and the card can still be worked with as far as its files
    // allow.
    bool complete = true;
    // The file service works synchronously underneath, so "concurrently" is one after the other.
    for (const ConfigFileType type : createdFiles()) {
        try {
            const QString path = co_await files->createFile(q(ConfigFileTypeX::fileName(type, uid)), uidFolder);
            complete = complete && QFileInfo(path).isFile();
        } catch (const std::exception &e) {
            Logger::warning("[EnvService.initEnvironment] " + exceptionText(e));
            complete = false;
        }
    }
    for (const QString &name : dataFolderNames()) {
        try {
            const QString path = co_await files->createFolder(name, uidFolder);
            complete = complete && QFileInfo(path).isDir();
        } catch (const std::exception &e) {
            Logger::warning("[EnvService.initEnvironment] " + exceptionText(e));
            complete = false;
        }
    }
    co_return complete;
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

    std::string verificationUrl;
    // Parameters that are absent or do not parse are no obstacle here: the environment is built
    // with an empty verification URL, which setVerificationUrl can fill in later.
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
    // The member and the caller each get their own copy. Later changes through setVerificationUrl,
    // setSecureElement or findTaxConfig reach the member only, so a caller that holds on to the
    // returned value does not see them.
    m_environment = environment;
    co_return environment;
}

// The reference points into m_environment and ends with reset or the next configureOffline. Code
// that awaits something should copy what it needs first.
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

// An empty result means that no card folder is set, not that the file is missing; whether the file
// exists is not looked at.
std::optional<QString> EnvService::findAppFile(ConfigFileType type) const
{
    if (!m_uidFolder || !m_uid)
        return std::nullopt;
    return *m_uidFolder + u"/"_s + q(ConfigFileTypeX::fileName(type, *m_uid));
}

std::optional<QString> EnvService::readAppFile(ConfigFileType type) const
{
    const std::optional<QString> path = findAppFile(type);
    if (!path)
        return std::nullopt;
    // The environment and rates files are read through members that carry a generation number,
    // against which the parsed copies are matched. The other types are read from disk at each
    // call.
    if (type == ConfigFileType::env)
        return m_envFile.text(*path);
    if (type == ConfigFileType::rates)
        return m_ratesFile.text(*path);
    return readWholeText(*path);
}

EnvParameters EnvService::readEnvParameters() const
{
    const std::optional<QString> text = readAppFile(ConfigFileType::env);
    if (!text)
        fail("Env parameters not found");
    // The parsed copy is reused while its generation matches. readAppFile has to run before this
    // test, so that the generation belongs to the text just read.
    if (!m_envParameters || m_envParameters->generation != m_envFile.generation()) {
        std::optional<EnvParameters> parsed;
        if (!text->trimmed().isEmpty())
            parsed = EnvParameters::fromJson(parseJson(text->toStdString()));
        // An empty file is remembered too, as a copy without a value, and leads to the failure
        // below. Text that does not parse throws before this line, so the old copy stays with its
        // old generation and the next call parses again.
        m_envParameters = Parsed<std::optional<EnvParameters>>{m_envFile.generation(), std::move(parsed)};
    }
    if (!m_envParameters->value)
        fail("Env parameters not found");
    return *m_envParameters->value;
}

TaxConfig EnvService::findTaxConfig()
{
    // Without an environment there is nowhere to keep the rates, so the result is empty. That is
    // what the first configureOffline after a reset gets; a later call fills in the environment's
    // copy.
    if (!m_environment)
        return {};
    try {
        const std::optional<QString> text = readAppFile(ConfigFileType::rates);
        if (!text || text->trimmed().isEmpty())
            return {};
        if (!m_taxConfig || m_taxConfig->generation != m_ratesFile.generation())
            m_taxConfig = Parsed<TaxConfig>{m_ratesFile.generation(), parseTaxConfig(*text)};
        const TaxConfig &config = m_taxConfig->value;
        // A file without groups gives an empty result but leaves the rates already in the
        // environment untouched.
        if (config.taxRateGroups.empty())
            return {};
        // This lookup also writes: the environment's rates follow the file from here, without
        // another configureOffline.
        m_environment->taxConfig = config;
        return config;
    } catch (const std::exception &e) {
        // A damaged file looks the same to the caller as an absent one; configurationProblem is
        // the method that tells them apart.
        Logger::debug("[EnvService.findTaxConfig] " + exceptionText(e));
        return {};
    }
}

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
            // Each part between ";" is compared whole, and the first one that is supported wins:
            // with "sr-RS" and "en-US" supported, "fr-FR;en-US" gives "en-US".
            const std::size_t end = rest.find(';');
            const std::string part = trim(rest.substr(0, end));
            if (std::find(supported.begin(), supported.end(), part) != supported.end())
                return part;
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    // Reached when no part matched. The first supported language is the fallback; an empty list,
    // which is also what unreadable parameters leave, ends in StateError.
    if (supported.empty())
        throw StateError("No supported languages");
    return supported.front();
}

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
        // The cache is shared with findTaxConfig, so whichever of the two meets a new generation
        // first saves the other the parse. Damaged rates throw before anything is stored and are
        // parsed again at each call.
        if (!m_taxConfig || m_taxConfig->generation != m_ratesFile.generation())
            m_taxConfig = Parsed<TaxConfig>{m_ratesFile.generation(), parseTaxConfig(*rates)};
    } catch (const std::exception &e) {
        return damaged(ConfigFileType::rates, "tax rates", e);
    }
    return std::nullopt;
}

void EnvService::reportConfigurationProblem() const
{
    const std::optional<std::string> problem = configurationProblem();
    // Each invoice may come through here by way of validate, so an unchanged problem is reported
    // once. A call that finds no problem clears the remembered text, after which the same damage
    // is reported anew.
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
    startDetached(logToErrorLog(std::move(category), message, std::move(details)), "EnvService.reportConfigurationProblem");
    // Notifications are optional: without that service the problem has still gone to the
    // diagnostic log and the error log. The ready status is withdrawn before the new one is shown,
    // so the two do not contradict each other.
    if (serviceLocator().isRegistered<NotificationService>()) {
        NotificationService &notifications = *serviceLocator().get<NotificationService>();
        notifications.clearStatusNotification(NotificationType::readyToSign);
        notifications.showStatusNotification(QString::fromStdString(message), NotificationType::smartCardNotConfigured);
    }
}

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
    // Two shapes are accepted: a bare array of groups, the form that the command import requires
    // of a tax rates payload, and an object that is read as it stands.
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
    // Existence is not enough, because initEnvironment creates both files before any configuration
    // has arrived; they must have content.
    return env && !env->isEmpty() && rates && !rates->isEmpty();
}

bool EnvService::isConfigured() const
{
    // The order matters: isEnvInitialized has made sure that m_environment is set before it is
    // dereferenced.
    return isEnvInitialized() && m_environment->isValid();
}

void EnvService::validate() const
{
    // The order of the checks decides which error the caller sees: no configuration, then a file
    // that does not parse, then an incomplete environment. This first one also guarantees that the
    // members dereferenced further down are set.
    if (!isEnvInitialized())
        throw ErrorResponse::notConfigured();
    if (const std::optional<std::string> problem = configurationProblem()) {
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
    // The parsed copies are matched by generation number alone, not by path. They have to go
    // together with the texts they came from, or one card's configuration could be taken for the
    // next card's.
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
    // Card data is taken only for the card the environment was built for, so a late answer from a
    // card that was swapped out is dropped. A certificate without a serial number compares unequal
    // and is dropped as well.
    if (!m_environment || secureElement.certData.serialNumber != std::optional<std::string>(m_environment->uid))
        return;
    m_environment->secureElement = std::move(secureElement);
}

// Throws without a card folder, where findAppFile returns nothing; callers that want to go on
// quietly test m_uidFolder first.
QString EnvService::findDestination(DataType type) const
{
    if (!m_uidFolder)
        fail("Data directory not found");
    return *m_uidFolder + u"/"_s + q(DataTypeX::name(type));
}

void EnvService::saveContent(ConfigFileType type, Json data)
{
    const std::optional<QString> path = findAppFile(type);
    if (!path)
        fail("Config file not found");
    auto files = serviceLocator().get<FileService>();
    // The lambda captures nothing and gets its data as parameters, which are kept in the
    // coroutine's frame. The lambda object is gone at the end of this statement, while the
    // detached write may still be running, so captures would dangle.
    QCoro::Task<> write = [](std::shared_ptr<FileService> files, QString path, ConfigFileType type,
                             Json data) -> QCoro::Task<> {
        if (type == ConfigFileType::config || type == ConfigFileType::arp) {
            // These two types are stored as plain text, the others as JSON. The failure is raised
            // inside the coroutine, so it belongs to the detached task and does not reach the
            // caller of saveContent.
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

QCoro::Task<> EnvService::saveToResponse(std::string requestId, Json json)
{
    if (!m_uidFolder)
        co_return;
    // Nothing is awaited here, so the write runs on the calling thread and is finished, or has
    // failed, when the call returns its task. A failure is handed to whoever awaits it.
    writeDataFile(*m_uidFolder, DataType::response, requestId, json);
}

QCoro::Task<> EnvService::saveToOutbox(std::string invoiceNumber, Json json)
{
    if (!m_uidFolder)
        co_return;
    // writeDataFile picks the new-file write for this type, so a number that already has a package
    // in "outbox" is not overwritten.
    writeDataFile(*m_uidFolder, DataType::outbox, invoiceNumber, json);
}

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

QCoro::Task<> EnvService::moveFromOutbox(std::string invoiceNumber, DataType target)
{
    if (!m_uidFolder)
        co_return;
    // The folder is passed by value: if the card goes while the worker is busy, the package still
    // moves within the folder it came from.
    co_await filePackageOffLoop(*m_uidFolder, std::move(invoiceNumber), target);
}

QCoro::Task<> EnvService::moveToTrash(std::string invoiceNumber)
{
    co_await moveFromOutbox(std::move(invoiceNumber), DataType::trash);
}

QCoro::Task<> EnvService::moveToBad(std::string invoiceNumber)
{
    co_await moveFromOutbox(std::move(invoiceNumber), DataType::bad);
}

namespace {
// Off the loop: a month offline is a folder of a hundred thousand files. Plain functions: g++ 12
// frees lambda captures made inside a coroutine twice.
QCoro::Task<qsizetype> countOutboxOffLoop(QString outbox)
{
    return runOffLoop([outbox = std::move(outbox)] { return OutboxListing::countIn(outbox); });
}

QCoro::Task<std::int64_t> measureOutboxOffLoop(QString outbox)
{
    return runOffLoop([outbox = std::move(outbox)] {
        std::int64_t total = 0;
        // One entry at a time, as the listing walks it.
        QDirIterator files(outbox, QDir::Files | QDir::Hidden);
        while (files.hasNext()) {
            files.next();
            // A write's temporary file is no part of the outbox, nor one that a crash left.
            if (!isTemporaryFileName(files.fileName()))
                total += files.fileInfo().size();
        }
        return total;
    });
}
} // namespace

QCoro::Task<int> EnvService::getOutboxCount()
{
    if (!m_uidFolder)
        co_return 0;
    const QString outbox = findDestination(DataType::outbox);
    // A failure reads as 0, the same as no card or an empty outbox. The figure serves as
    // information and is no proof that nothing is waiting; the reason is in the diagnostic log.
    try {
        const qsizetype count = co_await countOutboxOffLoop(outbox);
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
    // The path is fixed before the await, so a reset in the meantime does not affect the
    // measurement. As with the count, a failure gives 0.
    const QString outbox = findDestination(DataType::outbox);
    try {
        co_return co_await measureOutboxOffLoop(outbox);
    } catch (...) {
        Logger::debug("[EnvService.getOutboxSize] " + exceptionText(std::current_exception()));
    }
    co_return 0;
}

namespace {
// After a long time offline thousands of packages wait: they are read off the event loop. A plain
// function: g++ 12 frees lambda captures made inside a coroutine twice.
QCoro::Task<std::vector<AuditPackage>> readOutboxOffLoop(QString uidFolder)
{
    return runOffLoop([uidFolder = std::move(uidFolder)] { return EnvService::readOutboxPackages(uidFolder); });
}
} // namespace

QCoro::Task<std::vector<AuditPackage>> EnvService::getOutboxAuditPackages()
{
    if (!m_uidFolder) {
        Logger::warning("[EnvService.getOutboxAuditPackages] no card folder");
        co_return std::vector<AuditPackage>();
    }
    co_return co_await readOutboxOffLoop(*m_uidFolder);
}

std::vector<AuditPackage> EnvService::readOutboxPackages(const QString &uidFolder)
{
    const OutboxListing listing = listOutboxPackageFiles(uidFolder);
    // Loads all waiting packages into memory at once. A caller that wants portions can take the
    // listing and pass a range of its names to the other overload.
    return readOutboxPackages(uidFolder, listing.names(0, listing.size()));
}

OutboxListing EnvService::listOutboxPackageFiles(const QString &uidFolder)
{
    return OutboxListing::of(uidFolder + u"/"_s + q(DataTypeX::name(DataType::outbox)));
}

std::vector<AuditPackage> EnvService::readOutboxPackages(const QString &uidFolder, const QStringList &names)
{
    std::vector<AuditPackage> packages;
    const QString outbox = uidFolder + u"/"_s + q(DataTypeX::name(DataType::outbox)) + u"/"_s;
    for (const QString &name : names) {
        try {
            // One file that does not parse does not stop the rest. The result can then be shorter
            // than the list of names, so packages must not be matched to names by position.
            packages.push_back(AuditPackage::fromJson(parseJson(readWholeText(outbox + name).toStdString())));
        } catch (const std::exception &e) {
            setAsideDamagedPackage(uidFolder, QFileInfo(outbox + name), logSafeText(exceptionText(e)));
        }
    }
    return packages;
}

QCoro::Task<OutboxListing> EnvService::listOutboxPackageFilesOffLoop(QString uidFolder)
{
    return runOffLoop([uidFolder = std::move(uidFolder)] { return listOutboxPackageFiles(uidFolder); });
}

QCoro::Task<std::vector<AuditPackage>> EnvService::readOutboxPackagesOffLoop(QString uidFolder, QStringList names)
{
    // Both values are moved into the job, because the worker may still need them after this
    // function has returned.
    return runOffLoop([uidFolder = std::move(uidFolder), names = std::move(names)] {
        return readOutboxPackages(uidFolder, names);
    });
}

void EnvService::setAsideDamagedPackage(const QString &uidFolder, const QFileInfo &file, const std::string &failure)
{
    // A file that cannot be opened may be a passing fault: it stays for the next run.
    if (!QFile(file.filePath()).open(QIODevice::ReadOnly))
        return;
    const QString bad = uidFolder + u"/"_s + q(DataTypeX::name(DataType::bad));
    // The file's own name is tried first. If "A-1.json" is taken, the loop tries
    // "A-1.damaged-1.json", then "A-1.damaged-2.json", until a name is free.
    QString target = bad + u"/"_s + file.fileName();
    // Never over a package the back end refused: that one is kept too.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = bad + u"/"_s + file.completeBaseName() + u".damaged-"_s + QString::number(n) + u".json"_s;
    std::string outcome;
    try {
        // The result of mkpath is not tested: without the folder the move fails, and its exception
        // supplies the text for the outcome.
        QDir().mkpath(bad);
        moveFileDurably(file.filePath(), target);
        outcome = "moved to " + target.toStdString();
    } catch (const std::exception &e) {
        outcome = "could not be moved aside: " + exceptionText(e);
    }
    Logger::warning("[EnvService.getOutboxAuditPackages] " + file.fileName().toStdString() + ": " + failure + "; "
                    + outcome);
    // Once: it has left "outbox" (or is retried only when the move failed).
    ErrorLogDetails details;
    details.metadata = Json{{"file", file.filePath().toStdString()}, {"movedTo", target.toStdString()}};
    std::string message = "Audit package " + file.fileName().toStdString() + " in outbox does not read (" + failure
                          + "); " + outcome;
    // Without an application object there is no event loop to post to; the warning above is then
    // the only record.
    if (QCoreApplication::instance() == nullptr)
        return;
    // This method may be running on a worker thread, so the entry is queued to the application
    // object and the detached task starts on that object's thread. The strings are moved into the
    // queued call, which outlives this one.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [message = std::move(message), details = std::move(details)]() mutable {
            startDetached(logToErrorLog("AUDIT_ERROR", std::move(message), std::move(details)), "EnvService.setAside");
        },
        Qt::QueuedConnection);
}

// Only joins the parts and does not check the number; filePackage runs isSafeFileId before it
// calls this.
QString EnvService::outboxPackagePath(const QString &uidFolder, const std::string &invoiceNumber)
{
    return uidFolder + u"/"_s + q(DataTypeX::name(DataType::outbox)) + u"/"_s + q(invoiceNumber) + u".json"_s;
}

void EnvService::filePackage(const QString &uidFolder, const std::string &invoiceNumber, DataType target)
{
    if (!isSafeFileId(invoiceNumber))
        fail("Invalid file name: " + invoiceNumber);
    const QString source = outboxPackagePath(uidFolder, invoiceNumber);
    // Tested before the number is recorded. recoverCardFolder skips recorded numbers, so recording
    // one whose package is absent would keep that package from ever being rebuilt.
    if (!QFileInfo::exists(source))
        fail("Source file does not exist: " + invoiceNumber + ".json");
    const QString folder = uidFolder + u"/"_s + q(DataTypeX::name(target));
    if (!QDir().mkpath(folder))
        fail("Cannot create directory: " + folder.toStdString());
    // Recorded first: a crash before the rename leaves the package in "outbox", to be sent again,
    // never a package that the start-up recovery could not tell from one never written.
    appendLineDurably(uidFolder + u"/"_s + QString::fromLatin1(deliveredFileName), QByteArray::fromStdString(invoiceNumber));
    // If the rename fails, the number stays recorded and the package stays in "outbox". A repeated
    // call appends the number a second time, which does no harm because readDeliveredInvoices
    // collects the lines in a set.
    moveFileDurably(source, folder + u"/"_s + q(invoiceNumber) + u".json"_s);
}

QCoro::Task<> EnvService::filePackageOffLoop(QString uidFolder, std::string invoiceNumber, DataType target)
{
    // A plain function: g++ 12 frees lambda captures made inside a coroutine twice.
    return runOffLoop([uidFolder = std::move(uidFolder), invoiceNumber = std::move(invoiceNumber), target] {
        filePackage(uidFolder, invoiceNumber, target);
    });
}

std::set<std::string> EnvService::readDeliveredInvoices(const QString &uidFolder)
{
    std::set<std::string> numbers;
    QFile file(uidFolder + u"/"_s + QString::fromLatin1(deliveredFileName));
    // A list that does not exist yet, or cannot be opened, reads as empty; the recovery then goes
    // by the package folders alone.
    if (!file.open(QIODevice::ReadOnly))
        return numbers;
    const QByteArray text = file.readAll();
    // For the lines "A-1" and "B-2" followed by a cut-off "C-", the loop finds line ends at 3 and
    // 7 and starts again at 8, where no further end is found, so "C-" is left out.
    qsizetype start = 0;
    // Whole lines only: a line a crash cut short names no invoice.
    for (qsizetype end = text.indexOf('\n'); end >= 0; start = end + 1, end = text.indexOf('\n', start)) {
        const QByteArray line = text.mid(start, end - start).trimmed();
        if (!line.isEmpty())
            numbers.insert(line.toStdString());
    }
    return numbers;
}

QCoro::Task<std::string> EnvService::readLastInvoiceNumber()
{
    // Only with a verified PIN on the cached card; any failure reads as "".
    try {
        if (!serviceLocator().isRegistered<SecureElementService>() || !m_uid)
            co_return std::string();
        const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
        // A reference into the card service, whose cached card may change during the await below;
        // it is not used after that point.
        const std::optional<SecureElement> &cached = card->secureElement();
        if (!cached || !cached->pin || cached->pin->empty())
            co_return std::string();
        // Copied before the await, since a reset during the card read would empty m_uid.
        const std::string uid = *m_uid;
        const SignInvoiceResult last = co_await card->readLastInvoiceFromCard();
        // The UID stands in the number twice: "AB12CD34" with a total counter of 57 gives
        // "AB12CD34-AB12CD34-57".
        co_return uid + "-" + uid + "-" + std::to_string(last.totalCounter);
    } catch (...) {
        Logger::debug("[EnvService.readStatus] last invoice: " + exceptionText(std::current_exception()));
    }
    co_return std::string();
}

QCoro::Task<Status> EnvService::readStatus()
{
    std::vector<std::string> mssc;
    std::vector<int> gsc;
    const bool initialized = isEnvInitialized();
    if (!initialized) {
        mssc.push_back("1300");
        gsc.push_back(1300);
    }
    // The first half protects the second, as m_environment may be unset when the card is not
    // initialised. In that case the lists become 1300, 2400, 1500; an initialised but invalid
    // environment gives 2400 and 1500.
    if (!initialized || !m_environment->isValid()) {
        mssc.insert(mssc.end(), {"2400", "1500"});
        gsc.insert(gsc.end(), {2400, 1500});
    }
    // 1400 goes into gsc alone, so a valid card with a sum above 0 reports gsc 1400 together with
    // mssc "0000".
    if (m_environment && m_environment->secureElement.amountStatus.sum > 0)
        gsc.push_back(1400);
    if (mssc.empty())
        mssc.push_back("0000");

    // A card with an environment but empty files still gets a status with the codes above. Without
    // an environment there is no UID or certificate to report, so the call fails.
    if (!m_environment)
        fail("Env is not initialized");

    std::vector<std::string> languages;
    try {
        languages = readEnvParameters().supportedLanguages;
    } catch (const std::exception &) {
        languages.clear();
    }
    const TaxConfig taxConfig = findTaxConfig();

    // A copy, because reset or setSecureElement may change the member while the serial number and
    // the last invoice are awaited.
    const SecureElement secureElement = m_environment->secureElement;
    const QString serial = co_await deviceSerialNumber(secureElement.certData);
    const std::string lastInvoiceNumber = co_await readLastInvoiceNumber();
    // Checked once more after the awaits: the builder reads the UID from the member, which a reset
    // may have emptied by now.
    if (!m_environment)
        fail("Env is not initialized");

    StatusBuilder builder;
    builder.withIsPinRequired(!secureElement.pin.has_value())
        .withAuditRequired(secureElement.amountStatus.sum > 0)
        .withLastInvoiceNumber(lastInvoiceNumber)
        .withSdcDateTime(DateTime::now().toIso8601())
        .withUid(m_environment->uid)
        .withSecureElementVersion(secureElement.version)
        .protocolVersion()
        .hardwareVersion()
        .softwareVersion()
        .make()
        .model()
        .withDeviceSerialNumber(serial.toStdString())
        .withMssc(std::move(mssc))
        .withGsc(std::move(gsc))
        .withTaxCoreApi(secureElement.certData.apiEndpoint())
        .withSupportedLanguages(std::move(languages))
        .withCurrentTaxRates(taxConfig.getActiveTaxRateGroup())
        .withAllTaxRates(taxConfig.taxRateGroups);
    co_return builder.build();
}

} // namespace korvena
