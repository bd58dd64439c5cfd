#include "services/taxcore/taxcore_service.h"

#include "models/commands_response.h"
#include "services/card/secure_element_service.h"
#include "services/env_service.h"
#include "services/invoice_service.h"
#include "services/service_locator.h"
#include "services/system/file_service.h"
#include "services/system/secure_storage_service.h"
#include "utils/base64.h"
#include "utils/detached_task.h"
#include "utils/logger.h"
#include "utils/text.h"

#include <map>

namespace korvena {

namespace {

// Of a reply body quoted in a message: enough to tell a gateway's error page from the back end's
// answer; a 50 kB page at every run would fill the error log.
constexpr std::size_t quotedReplyBytes = 512;

// The card each client's headers were set for; lives as long as the clients do.
std::map<const PlatformHttpClient *, TokenOwner> &configuredCards()
{
    static std::map<const PlatformHttpClient *, TokenOwner> cards;
    return cards;
}

PlatformHttpClient::Headers headersFor(const AuthToken &token)
{
    return {{TaxCoreService::tokenHeader, token.token}, {"Content-Type", "application/json"},
            {"Accept", "application/json"}};
}

Json auditMetadata(const std::string &invoiceNumber)
{
    return Json{{"invoiceNumber", invoiceNumber}, {"endpoint", TaxCoreService::auditPath}};
}

Json commandsArray(const std::vector<Command> &commands)
{
    Json array = Json::array();
    for (const Command &command : commands)
        array.push_back(command.toJson());
    return array;
}

Json statusesArray(const std::vector<CommandExecutionStatus> &statuses)
{
    Json array = Json::array();
    for (const CommandExecutionStatus &status : statuses)
        array.push_back(status.toJson());
    return array;
}

// A stored file of the current card; "Config file not found" without its folder.
QString appFile(EnvService &env, ConfigFileType type)
{
    const std::optional<QString> path = env.findAppFile(type);
    if (!path)
        throw GeneralException("Config file not found");
    return *path;
}

// Rates arrive as an object with "taxRateGroups" or as the bare array of groups.
void checkTaxRates(const Json &json)
{
    (void)TaxConfig::fromJson(json.is_array() ? Json{{"taxRateGroups", json}} : json);
}

std::string statusText(int status)
{
    return std::to_string(status);
}

} // namespace

std::optional<TokenOwner> TaxCoreService::currentCard()
{
    if (!serviceLocator().isRegistered<SecureElementService>())
        return std::nullopt;
    const std::optional<SecureElement> &element = serviceLocator().get<SecureElementService>()->secureElement();
    if (!element || !element->certData.serialNumber || element->certData.serialNumber->empty())
        return std::nullopt;
    return TokenOwner{*element->certData.serialNumber, element->certData.host()};
}

std::optional<std::string> TaxCoreService::resolveBaseUrl() const
{
    if (serviceLocator().isRegistered<SecureElementService>()) {
        const std::optional<SecureElement> &element = serviceLocator().get<SecureElementService>()->secureElement();
        if (element) {
            const std::string endpoint = element->certData.apiEndpoint();
            if (!endpoint.empty() && endpoint != "n/a")
                return endpoint;
        }
    }
    EnvParameters parameters;
    try {
        parameters = serviceLocator().get<EnvService>()->readEnvParameters();
    } catch (const std::exception &) {
        throw HttpClientException("NO_BASE_URL", "Cannot resolve TaxCore API base URL from card or env parameters");
    }
    if (parameters.endpoints.taxCoreApi.empty())
        return std::nullopt;
    return parameters.endpoints.taxCoreApi;
}

void TaxCoreService::applyToken(const AuthToken &token, const TokenOwner &owner)
{
    configuredCards()[&m_client] = owner;
    m_client.setHeaders(headersFor(token));
}

QCoro::Task<> TaxCoreService::setup(AuthToken token)
{
    const std::optional<TokenOwner> owner = currentCard();
    if (!owner)
        throw GeneralException("No card read: the token has no card to belong to");
    co_await setup(std::move(token), *owner);
}

QCoro::Task<> TaxCoreService::setup(AuthToken token, TokenOwner owner)
{
    if (currentCard() != owner)
        throw GeneralException("The card " + owner.uid + " that fetched the token is no longer read; the token is dropped");
    auto storage = serviceLocator().get<SecureStorageService>();
    startDetached(storage->saveToken(token, owner), "TaxCoreService.setup");
    m_client.setBaseUrl(resolveBaseUrl());
    applyToken(token, owner);
    co_return;
}

bool TaxCoreService::isConfigured() const
{
    if (!m_client.baseUrl() || !m_client.headers().contains(tokenHeader))
        return false;
    const auto configured = configuredCards().find(&m_client);
    return configured != configuredCards().end() && configured->second == currentCard();
}

QCoro::Task<bool> TaxCoreService::tryRestoreFromCache()
{
    try {
        if (isConfigured())
            co_return true;
        const std::optional<TokenOwner> owner = currentCard();
        if (!owner)
            co_return false;
        const std::optional<AuthToken> stored =
            co_await serviceLocator().get<SecureStorageService>()->getToken(*owner);
        if (!stored || stored->isTokenExpired())
            co_return false;
        m_client.setBaseUrl(resolveBaseUrl());
        applyToken(*stored, *owner);
        co_return true;
    } catch (...) {
        Logger::debug("[TaxCoreService.tryRestoreFromCache] " + exceptionText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<> TaxCoreService::ensureConfigured(std::string action)
{
    if (isConfigured())
        co_return;
    if (!m_client.baseUrl()) {
        try {
            m_client.setBaseUrl(resolveBaseUrl());
        } catch (const std::exception &) {
            // Reported below as not configured.
        }
    }
    if (isConfigured())
        co_return;
    const std::string base = m_client.baseUrl() ? *m_client.baseUrl() : "null";
    throw HttpClientException("NOT_CONFIGURED",
                              "TaxCore API not configured, cannot " + action + " (baseUrl: " + base + ")");
}

QCoro::Task<AuditPackageResponse> TaxCoreService::submitAudit(AuditPackage package)
{
    std::string action = "submit audit";
    co_await ensureConfigured(std::move(action));

    AuditPackageResponse response;
    std::exception_ptr failure;
    try {
        std::string path = auditPath;
        Json body = package.toJson();
        const HttpResponse reply = co_await m_client.post(std::move(path), std::move(body));
        if (reply.statusCode != 200)
            throw GeneralException("Failed to submit audit: " + statusText(reply.statusCode) + ", body: "
                                   + quotedPrefix(reply.body, quotedReplyBytes));
        const Json json = reply.json();
        if (!json.is_object())
            throw FormatException("The audit reply is not a JSON object");
        response = AuditPackageResponse::fromJson(json);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ErrorLogDetails details;
        details.stackTrace = "TaxCoreService.submitAudit";
        details.requestPayload = writeJson(package.toJson());
        details.metadata = auditMetadata(package.invoiceNumber);
        // The same failure of the same package at every synchronisation is written once a day, with a count.
        details.repeatKey = "audit:" + package.invoiceNumber;
        std::string category = "TAXCORE_ERROR";
        std::string message = "Error submitting audit to TaxCore: " + exceptionText(failure);
        co_await logToErrorLog(std::move(category), std::move(message), std::move(details));
        std::rethrow_exception(failure);
    }

    if (!response.commands.empty()) {
        try {
            (void)co_await processInitCommands(response.commands);
        } catch (...) {
            Logger::debug("[TaxCoreService.submitAudit] commands: " + exceptionText(std::current_exception()));
        }
    }
    co_return response;
}

QCoro::Task<bool> TaxCoreService::processProofOfAudit(AuditRequestPayload payload)
{
    std::string action = "process proof of audit";
    co_await ensureConfigured(std::move(action));
    std::string path = auditProofPath;
    Json body = payload.toJson();
    const HttpResponse reply = co_await m_client.post(std::move(path), std::move(body));
    if (reply.statusCode < 200 || reply.statusCode > 299)
        throw GeneralException("Failed to process proof of audit: " + statusText(reply.statusCode));
    co_return true;
}

QCoro::Task<> TaxCoreService::notifyTaxCoreOnline()
{
    std::string action = "notify online";
    co_await ensureConfigured(std::move(action));
    std::string path = statusPath;
    // The body is the text true, sent as the JSON string "true".
    Json body = std::string("true");
    const HttpResponse reply = co_await m_client.put(std::move(path), std::move(body));
    if (reply.statusCode != 200)
        throw GeneralException("Failed to notify online status: " + statusText(reply.statusCode) + ", body: "
                               + quotedPrefix(reply.body, quotedReplyBytes));
    const CommandsResponse commands = CommandsResponse::fromJson(reply.json());
    if (!commands.commands.empty())
        (void)co_await processInitCommands(commands.commands);
}

QCoro::Task<std::vector<Command>> TaxCoreService::fetchInitializationCommands()
{
    try {
        std::string path = commandsPath;
        const HttpResponse reply = co_await m_client.get(std::move(path));
        if (reply.statusCode != 200)
            throw HttpClientException("INVALID_RESPONSE", "Failed to fetch commands: " + statusText(reply.statusCode));
        co_return CommandsResponse::fromJson(reply.json()).commands;
    } catch (...) {
        Logger::debug("[TaxCoreService._fetchInitializationCommands] " + exceptionText(std::current_exception()));
    }
    co_return std::vector<Command>();
}

QCoro::Task<bool> TaxCoreService::processOnStartInitCommands()
{
    try {
        std::vector<Command> commands = co_await fetchInitializationCommands();
        co_return co_await processInitCommands(std::move(commands));
    } catch (...) {
        Logger::debug("[TaxCoreService.processOnStartInitCommands] " + exceptionText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> TaxCoreService::notifyCommandProcessed(CommandExecutionStatus status)
{
    try {
        std::string path = std::string(commandsPath) + "/" + status.commandId;
        Json body = status.success;
        const HttpResponse reply = co_await m_client.put(std::move(path), std::move(body));
        co_return reply.statusCode == 200;
    } catch (...) {
        Logger::debug("[TaxCoreService._notifyCommandProcessed] " + exceptionText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> TaxCoreService::reportCommandExecutionStatus(std::vector<CommandExecutionStatus> statuses)
{
    try {
        // All reports start at once; the plug-in carries them out in the order of the calls.
        std::vector<QCoro::Task<bool>> reports;
        reports.reserve(statuses.size());
        for (const CommandExecutionStatus &status : statuses)
            reports.push_back(notifyCommandProcessed(status));
        bool accepted = true;
        for (QCoro::Task<bool> &report : reports)
            accepted = co_await std::move(report) && accepted;
        co_return accepted;
    } catch (...) {
        Logger::debug("[TaxCoreService._reportCommandExecutionStatus] " + exceptionText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> TaxCoreService::processInitCommands(std::vector<Command> commands)
{
    const CommandBatchOutcome outcome = co_await runInitCommands(std::move(commands));
    co_return outcome.reported;
}

QCoro::Task<CommandBatchOutcome> TaxCoreService::runInitCommands(std::vector<Command> commands)
{
    std::vector<Command> directives;
    std::vector<Command> local;
    for (Command &command : commands)
        (command.type == CommandType::forwardSecureElementDirective ? directives : local).push_back(std::move(command));

    std::vector<CommandExecutionStatus> statuses = co_await processCommands(std::move(local));
    const std::vector<CommandExecutionStatus> forwarded =
        co_await serviceLocator().get<SecureElementService>()->forwardCommand(std::move(directives));
    statuses.insert(statuses.end(), forwarded.begin(), forwarded.end());
    CommandBatchOutcome outcome;
    outcome.statuses = statuses;
    outcome.reported = co_await reportCommandExecutionStatus(std::move(statuses));
    co_return outcome;
}

QCoro::Task<std::vector<CommandExecutionStatus>> TaxCoreService::processCommands(std::vector<Command> commands)
{
    const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
    env->saveContent(ConfigFileType::commands, commandsArray(commands));

    std::vector<CommandExecutionStatus> statuses;
    bool allSucceeded = true;
    for (const Command &command : commands) {
        CommandExecutionStatus status;
        status.commandId = command.commandId;
        status.success = true;
        status.dateAndTime = DateTime::nowUtc();
        try {
            co_await executeCommand(command);
        } catch (...) {
            Logger::debug("[TaxCoreService.processCommands] " + toString(command.type) + ": "
                          + exceptionText(std::current_exception()));
            status.success = false;
        }
        allSucceeded = allSucceeded && status.success;
        statuses.push_back(std::move(status));
    }
    if (allSucceeded)
        env->saveContent(ConfigFileType::results, statusesArray(statuses));
    co_return statuses;
}

QCoro::Task<> TaxCoreService::executeCommand(Command command)
{
    const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
    switch (command.type) {
    case CommandType::setTaxRates: {
        // Read as rates before it replaces the stored ones; then the environment takes them.
        const Json json = parseJson(command.payload);
        checkTaxRates(json);
        const QString path = appFile(*env, ConfigFileType::rates);
        co_await serviceLocator().get<FileService>()->saveJsonContent(path, json);
        (void)env->findTaxConfig();
        break;
    }
    case CommandType::setTimeServerUrl:
        break;
    case CommandType::setVerificationUrl:
        if (!env->hasEnvironment())
            throw GeneralException("Env is not initialized");
        env->setVerificationUrl(command.payload);
        break;
    case CommandType::forwardProofOfAudit: {
        const std::optional<Bytes> proof = base64Decode(command.payload);
        if (!proof)
            throw FormatException("The proof of audit is not Base64");
        if (!env->uid() || !env->findAppFile(ConfigFileType::config))
            throw GeneralException("Config file not found");
        // Reported true only once the file is written and the card has ended the audit.
        co_await env->saveProofOfAuditResponse(command.payload);
        (void)co_await serviceLocator().get<SecureElementService>()->endAudit(*proof);
        break;
    }
    case CommandType::setTaxCoreEnv: {
        const Json json = parseJson(command.payload);
        const EnvParameters parameters = EnvParameters::fromJson(json);
        const QString path = appFile(*env, ConfigFileType::env);
        co_await serviceLocator().get<FileService>()->saveJsonContent(path, json);
        env->setVerificationUrl(parameters.endpoints.root);
        break;
    }
    case CommandType::forwardSecureElementDirective:
        throw GeneralException("A directive is for the card");
    }
}

} // namespace korvena
