/*
 * Speaks to the TaxCore back end for the card now being read: submits audit packages and proofs of
 * audit, announces the device as online, and fetches, carries out and reports commands. Every
 * request passes through send, which hands a token answered with 401 to tokenRefused. The calls
 * guarded by ensureConfigured need a successful setup or tryRestoreFromCache first, and stop
 * working as soon as the card changes. Commands arrive in replies to audits and online notices or
 * by a fetch at start, and all take the same path through runInitCommands. The card each client
 * was set up for and the record of refused tokens are process-wide.
 */
#include "services/taxcore/taxcore_service.h"

#include "models/commands_response.h"
#include "services/card/secure_element_service.h"
#include "services/taxcore/env_service.h"
#include "services/system/log_to_error_log.h"
#include "services/registry/service_locator.h"
#include "services/system/file_service.h"
#include "services/system/secure_storage_service.h"
#include "utils/base64.h"
#include "utils/detached_task.h"
#include "utils/logger.h"
#include "utils/text.h"

#include <QUrl>

#include <map>

namespace korvena {

namespace {

// The card each client's headers were set for; lives as long as the clients do.
std::map<const PlatformHttpClient *, TokenOwner> &configuredCards()
{
    // Written by applyToken and compared by isConfigured; a client without an entry counts as not
    // configured.
    static std::map<const PlatformHttpClient *, TokenOwner> cards;
    return cards;
}

// The token travels under tokenHeader, the same key that isConfigured, send and tokenRefused look
// up, so they must change together.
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
    // Starting from Json::array() makes an empty batch an empty array.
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

// Refusals of the token since the last PIN entry.
struct TokenRefusals
{
    bool renewed = false; // the one renewal a refusal earns was started
    bool held = false;    // a renewed token was refused too
};

// One record for the process, so a refusal seen through one service object counts for the others
// too.
TokenRefusals &tokenRefusals()
{
    static TokenRefusals refusals;
    return refusals;
}

} // namespace

// A missing service, no card and a certificate without a serial number all give an empty result,
// so callers handle them alike as having no card.
std::optional<TokenOwner> TaxCoreService::currentCard()
{
    if (!serviceLocator().isRegistered<SecureElementService>())
        return std::nullopt;
    const std::optional<SecureElement> &element = serviceLocator().get<SecureElementService>()->secureElement();
    if (!element || !element->certData.serialNumber || element->certData.serialNumber->empty())
        return std::nullopt;
    return TokenOwner{*element->certData.serialNumber, element->certData.host()};
}

// The card's own endpoint comes first, the environment parameters second; an empty endpoint or
// "n/a" on the card counts as none. Callers meet three outcomes: an address, an empty result when
// the parameters were read but hold no address, and NO_BASE_URL when they could not be read.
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
    // The owner is recorded together with the headers: it is what lets isConfigured notice that
    // the token in them belongs to a card that has since been replaced.
    configuredCards()[&m_client] = owner;
    m_client.setHeaders(headersFor(token));
}

QCoro::Task<> TaxCoreService::setup(AuthToken token, TokenOwner owner)
{
    // Fetching a token takes time, and the card may have been swapped or removed meanwhile. An
    // empty currentCard also differs from the owner, so a removed card is refused here too. The
    // body below has no co_await, so it does not suspend between this check and applyToken.
    if (currentCard() != owner)
        throw GeneralException("The card " + owner.uid + " that fetched the token is no longer read; the token is dropped");
    auto storage = serviceLocator().get<SecureStorageService>();
    // Not awaited: the client gets its token without waiting for the store. The save is also
    // already started if resolveBaseUrl throws on the next line.
    startDetached(storage->saveToken(token, owner), "TaxCoreService.setup");
    m_client.setBaseUrl(resolveBaseUrl());
    applyToken(token, owner);
    co_return;
}

// Needs a base URL, a token header and an unchanged card. With the card removed currentCard is
// empty and the comparison fails, even though the headers are still set. The token's expiry is not
// looked at here.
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
        // A missing or expired token leaves the client untouched, and an expired one is not
        // deleted here.
        if (!stored || stored->isTokenExpired())
            co_return false;
        m_client.setBaseUrl(resolveBaseUrl());
        applyToken(*stored, *owner);
        co_return true;
    } catch (...) {
        // Any failure, an unresolved base URL included, becomes false, so callers need no handler
        // of their own.
        Logger::debug("[TaxCoreService.tryRestoreFromCache] " + exceptionText(std::current_exception()));
    }
    co_return false;
}

// Fills in only a missing base URL; it neither restores nor fetches a token, so without a token
// header it still throws. With no address either, a call for "submit audit" ends in "TaxCore API
// not configured, cannot submit audit (baseUrl: null)".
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

void TaxCoreService::allowTokenRenewal()
{
    // Clears both flags, so the next refusal earns a renewal again.
    tokenRefusals() = TokenRefusals{};
}

bool TaxCoreService::isTokenRenewalHeld()
{
    return tokenRefusals().held;
}

QCoro::Task<HttpResponse> TaxCoreService::send(std::string method, std::string path, std::optional<Json> body)
{
    const auto header = m_client.headers().find(tokenHeader);
    // Copied before the wait, because the client's headers may be replaced while the request is
    // under way and tokenRefused must know which token was really sent.
    const std::string sent = header != m_client.headers().end() ? header->second : std::string();
    HttpResponse reply = co_await m_client.request(std::move(method), std::move(path), std::move(body));
    // A 401 to a request without a token says nothing about a token. The request is not repeated
    // after a refusal: the caller gets the 401 and treats it as a failure.
    if (reply.statusCode == 401 && !sent.empty())
        co_await tokenRefused(sent);
    co_return reply;
}

QCoro::Task<> TaxCoreService::tokenRefused(std::string sentToken)
{
    PlatformHttpClient::Headers headers = m_client.headers();
    const auto header = headers.find(tokenHeader);
    // Acts only if the refused token is still the one in use. When two requests went out with the
    // same token and both get 401, the first answer removes the header and the second returns
    // here, so it does not count as a second refusal.
    if (header == headers.end() || header->second != sentToken)
        co_return;
    headers.erase(header);
    // Without the header isConfigured is false, so calls guarded by ensureConfigured stop before
    // reaching the network.
    m_client.setHeaders(std::move(headers));
    // Taken before the wait below: nothing of this object is used after it.
    const TokenRenewal renewToken = m_renewToken;
    // The first refusal finds renewed false: it starts a renewal and leaves held false. A refusal
    // of the next token finds renewed true, so held becomes true and no renewal starts until
    // allowTokenRenewal resets both. The flags are set before the wait, so another refusal during
    // it already sees them.
    TokenRefusals &refusals = tokenRefusals();
    const bool renew = !refusals.renewed;
    refusals.renewed = true;
    refusals.held = !renew;
    try {
        // Gone from the store before anything looks for a token to use.
        co_await serviceLocator().get<SecureStorageService>()->deleteToken();
    } catch (...) {
        // A failed deletion is only logged; the renewal below goes ahead regardless.
        Logger::warning("[TaxCoreService.tokenRefused] " + exceptionText(std::current_exception()));
    }
    if (!renew) {
        Logger::warning("[TaxCoreService.tokenRefused] the renewed token was refused too; the next one is "
                        "fetched at the next PIN entry");
        co_return;
    }
    Logger::info("[TaxCoreService.tokenRefused] the back end refused the token; fetching a new one");
    if (renewToken)
        renewToken();
}

// Throws on any failure. An unconfigured client throws before the try block and so leaves no entry
// in the error log; later failures up to reading the reply are logged and then rethrown.
QCoro::Task<AuditPackageResponse> TaxCoreService::submitAudit(AuditPackage package)
{
    std::string action = "submit audit";
    co_await ensureConfigured(std::move(action));

    AuditPackageResponse response;
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and logged
    // after the block.
    std::exception_ptr failure;
    try {
        const HttpResponse reply = co_await send("POST", auditPath, package.toJson());
        if (reply.statusCode != 200)
            throw GeneralException("Failed to submit audit: " + statusText(reply.statusCode)
                                   + ", body: " + textPrefix(reply.body));
        const Json json = reply.json();
        // Valid JSON of another kind, such as an array, is turned down before the response is read
        // from it.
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

    // The audit has been answered by now, so trouble with the commands that came along is only
    // logged; throwing would make the caller take the submission for failed.
    if (!response.commands.empty()) {
        try {
            (void)co_await processInitCommands(response.commands);
        } catch (...) {
            Logger::debug("[TaxCoreService.submitAudit] commands: " + exceptionText(std::current_exception()));
        }
    }
    co_return response;
}

// Accepts any status from 200 to 299, where submitAudit takes only 200. It returns true or throws,
// never false.
QCoro::Task<bool> TaxCoreService::processProofOfAudit(AuditRequestPayload payload)
{
    std::string action = "process proof of audit";
    co_await ensureConfigured(std::move(action));
    const HttpResponse reply = co_await send("POST", auditProofPath, payload.toJson());
    if (reply.statusCode < 200 || reply.statusCode > 299)
        throw GeneralException("Failed to process proof of audit: " + statusText(reply.statusCode));
    co_return true;
}

QCoro::Task<> TaxCoreService::notifyTaxCoreOnline()
{
    std::string action = "notify online";
    co_await ensureConfigured(std::move(action));
    // The body is the text true, sent as the JSON string "true".
    const HttpResponse reply = co_await send("PUT", statusPath, Json(std::string("true")));
    if (reply.statusCode != 200)
        throw GeneralException("Failed to notify online status: " + statusText(reply.statusCode) + ", body: "
                               + textPrefix(reply.body));
    // Commands ride on the reply to the online notice. Unlike in submitAudit, an exception while
    // handling them reaches the caller.
    const CommandsResponse commands = CommandsResponse::fromJson(reply.json());
    if (!commands.commands.empty())
        (void)co_await processInitCommands(commands.commands);
}

// Does not call ensureConfigured, and turns every failure into an empty list, which callers cannot
// tell from having no commands.
QCoro::Task<std::vector<Command>> TaxCoreService::fetchInitializationCommands()
{
    try {
        const HttpResponse reply = co_await send("GET", commandsPath, std::nullopt);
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

// True only for status 200; any exception becomes false. The body is the bare JSON true or false.
// An id such as "a/b" goes out as "a%2Fb", so it cannot add a segment to the path.
QCoro::Task<bool> TaxCoreService::notifyCommandProcessed(CommandExecutionStatus status)
{
    try {
        // The id comes from the back end: as one segment of the path, whatever it holds.
        const std::string path = std::string(commandsPath) + "/"
                                 + QUrl::toPercentEncoding(QString::fromStdString(status.commandId)).toStdString();
        const HttpResponse reply = co_await send("PUT", path, Json(status.success));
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
        // Starts as true, so an empty batch counts as accepted. The co_await stands left of && on
        // purpose: each report is awaited even after one has failed, whereas the other way round
        // the first false would skip the rest. Results true, false, true give false.
        bool accepted = true;
        for (QCoro::Task<bool> &report : reports)
            accepted = co_await std::move(report) && accepted;
        co_return accepted;
    } catch (...) {
        Logger::debug("[TaxCoreService._reportCommandExecutionStatus] " + exceptionText(std::current_exception()));
    }
    co_return false;
}

// True means the back end accepted the reports, not that the commands succeeded: a failed command
// that was reported properly still gives true.
QCoro::Task<bool> TaxCoreService::processInitCommands(std::vector<Command> commands)
{
    const CommandBatchOutcome outcome = co_await runInitCommands(std::move(commands));
    co_return outcome.reported;
}

// Splits a batch in two: directives go to the card, the rest run here first. The statuses are then
// joined, local ones before forwarded ones, so their order can differ from that of arrival, and go
// out in one round of reports.
QCoro::Task<CommandBatchOutcome> TaxCoreService::runInitCommands(std::vector<Command> commands)
{
    std::vector<Command> directives;
    std::vector<Command> local;
    for (Command &command : commands) {
        // The unknown type is checked first, so such a command goes to the local list, where
        // executeCommand throws and it is reported as failed. The test is also made before the
        // command is moved from.
        const bool directive = !command.unknownType && command.type == CommandType::forwardSecureElementDirective;
        (directive ? directives : local).push_back(std::move(command));
    }

    std::vector<CommandExecutionStatus> statuses = co_await processCommands(std::move(local));
    const std::vector<CommandExecutionStatus> forwarded =
        co_await serviceLocator().get<SecureElementService>()->forwardCommand(std::move(directives));
    statuses.insert(statuses.end(), forwarded.begin(), forwarded.end());
    CommandBatchOutcome outcome;
    // Copied, because the next line moves the statuses into the report.
    outcome.statuses = statuses;
    outcome.reported = co_await reportCommandExecutionStatus(std::move(statuses));
    co_return outcome;
}

QCoro::Task<std::vector<CommandExecutionStatus>> TaxCoreService::processCommands(std::vector<Command> commands)
{
    const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
    // Stored before any of them runs. From runInitCommands this list holds no directives.
    env->saveContent(ConfigFileType::commands, commandsArray(commands));

    std::vector<CommandExecutionStatus> statuses;
    bool allSucceeded = true;
    for (const Command &command : commands) {
        CommandExecutionStatus status;
        status.commandId = command.commandId;
        status.success = true;
        // Taken before the command runs, so it marks the start and not the end.
        status.dateAndTime = DateTime::nowUtc();
        try {
            co_await executeCommand(command);
        } catch (...) {
            Logger::debug("[TaxCoreService.processCommands] "
                          + (command.unknownType ? "type " + writeJson(*command.unknownType) : toString(command.type)) + ": "
                          + exceptionText(std::current_exception()));
            // A failure marks only its own command; the loop goes on with the next one.
            status.success = false;
        }
        allSucceeded = allSucceeded && status.success;
        statuses.push_back(std::move(status));
    }
    // One failure keeps the whole batch out of the results file, which then stays as it was. The
    // returned statuses include the failures either way.
    if (allSucceeded)
        env->saveContent(ConfigFileType::results, statusesArray(statuses));
    co_return statuses;
}

// Returning normally means success and throwing means failure; processCommands turns the two into
// the reported status.
QCoro::Task<> TaxCoreService::executeCommand(Command command)
{
    const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
    if (command.unknownType)
        throw GeneralException("Unknown command type " + writeJson(*command.unknownType));
    switch (command.type) {
    case CommandType::setTaxRates: {
        // Read as rates before it replaces the stored ones; then the environment takes them.
        const Json json = parseJson(command.payload);
        // Throws on unreadable rates before the file is touched, so the stored rates survive a bad
        // payload.
        checkTaxRates(json);
        const QString path = appFile(*env, ConfigFileType::rates);
        co_await serviceLocator().get<FileService>()->saveJsonContent(path, json);
        (void)env->findTaxConfig();
        break;
    }
    case CommandType::setTimeServerUrl:
        break;
    case CommandType::setVerificationUrl:
        // Checked first, so that without an environment the command is reported as failed.
        if (!env->hasEnvironment())
            throw GeneralException("Env is not initialized");
        env->setVerificationUrl(command.payload);
        break;
    case CommandType::forwardProofOfAudit: {
        // Decoded before anything is written, so a payload that is not Base64 leaves no file
        // behind. The file gets the text as received, the card the decoded bytes.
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
        // Parsed before saving, so a payload that cannot be read as parameters does not replace
        // the stored file. What is saved is the received JSON itself, not the parsed form.
        const EnvParameters parameters = EnvParameters::fromJson(json);
        const QString path = appFile(*env, ConfigFileType::env);
        co_await serviceLocator().get<FileService>()->saveJsonContent(path, json);
        // Runs only after the save succeeded; a failed write leaves the verification URL
        // unchanged.
        env->setVerificationUrl(parameters.endpoints.root);
        break;
    }
    case CommandType::forwardSecureElementDirective:
        // runInitCommands sorts these out beforehand; one that reaches this point is reported as
        // failed.
        throw GeneralException("A directive is for the card");
    }
}

} // namespace korvena
