#pragma once

#include "models/auth_token.h"
#include "models/command.h"
#include "models/command_batch_outcome.h"
#include "models/command_execution_status.h"
#include "models/taxcore/audit_package.h"
#include "models/taxcore/audit_package_response.h"
#include "models/taxcore/proof_of_audit_request.h"
#include "utils/platform_http_client.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvena {

// The back end's REST API over the one PlatformHttpClient: audit submission, proof of audit,
// online notification, start-up commands and per-command reports. Commands that come back run
// through processInitCommands. The client's configuration outlives this object, card removal
// and service restarts, but counts as configured only for the card it was made for.
class TaxCoreService
{
public:
    static constexpr const char *tokenHeader = "TaxCoreAuthenticationToken";
    static constexpr const char *auditPath = "/api/v3/sdc/audit";
    static constexpr const char *auditProofPath = "/api/v3/sdc/audit-proof";
    static constexpr const char *statusPath = "/api/v3/sdc/status";
    static constexpr const char *commandsPath = "/api/v3/sdc/commands";

    // Asked for a new token once the back end refused the one sent; the registry setup has the
    // synchronisation fetch it, then deliver what waits.
    using TokenRenewal = std::function<void()>;
    explicit TaxCoreService(PlatformHttpClient &client = PlatformHttpClient::instance(), TokenRenewal renewToken = {})
        : m_client(client), m_renewToken(std::move(renewToken))
    {
    }

    // Stores the token fetched by that card, resolves the base URL and sets the three headers.
    // HttpClientException "NO_BASE_URL" when no base URL can be found. The token is dropped, with
    // a GeneralException, when that card is no longer the one read, so that one card's token
    // never serves another.
    [[nodiscard]] QCoro::Task<> setup(AuthToken token, TokenOwner owner);
    // A base URL and the token header, set for the card that is read now.
    [[nodiscard]] bool isConfigured() const;
    // The client from the current card's stored token when it is still valid; never fails.
    [[nodiscard]] QCoro::Task<bool> tryRestoreFromCache();

    // Fails on transport errors, a status other than 200 and an unreadable reply, each recorded
    // as "TAXCORE_ERROR". Commands in the reply are run before it is returned.
    [[nodiscard]] QCoro::Task<AuditPackageResponse> submitAudit(AuditPackage package);
    [[nodiscard]] QCoro::Task<bool> processProofOfAudit(AuditRequestPayload payload);
    [[nodiscard]] QCoro::Task<> notifyTaxCoreOnline();
    // Fetches and runs the start-up commands; never fails.
    [[nodiscard]] QCoro::Task<bool> processOnStartInitCommands();

    // Any batch of commands (at start-up, in a reply, from a file): local commands, then the card's
    // directives, then every report. True when every report was accepted.
    [[nodiscard]] QCoro::Task<bool> processInitCommands(std::vector<Command> commands);
    // The same batch with each command's outcome, for callers that show them (command import).
    [[nodiscard]] QCoro::Task<CommandBatchOutcome> runInitCommands(std::vector<Command> commands);
    [[nodiscard]] QCoro::Task<std::vector<CommandExecutionStatus>> processCommands(std::vector<Command> commands);

    [[nodiscard]] QCoro::Task<> dispose() { co_return; }

    // A 401 refuses the token in force: it is dropped, stored copy and header. The first refusal
    // after a PIN entry fetches a new token at once; later ones leave that to the next PIN entry, so
    // a back end that refuses every token is not asked again and again.
    static void allowTokenRenewal();
    // True after a renewed token was refused as well: automatic fetches wait for the next PIN.
    [[nodiscard]] static bool isTokenRenewalHeld();

    [[nodiscard]] PlatformHttpClient &client() const { return m_client; }
    // The card that is read now, if any.
    [[nodiscard]] static std::optional<TokenOwner> currentCard();

private:
    [[nodiscard]] std::optional<std::string> resolveBaseUrl() const;
    void applyToken(const AuthToken &token, const TokenOwner &owner);
    [[nodiscard]] QCoro::Task<> ensureConfigured(std::string action);
    // Every back-end call goes through here, so that every 401 reaches tokenRefused.
    [[nodiscard]] QCoro::Task<HttpResponse> send(std::string method, std::string path, std::optional<Json> body);
    // sentToken: the token the refused request carried; a token already replaced is left alone.
    [[nodiscard]] QCoro::Task<> tokenRefused(std::string sentToken);
    [[nodiscard]] QCoro::Task<std::vector<Command>> fetchInitializationCommands();
    [[nodiscard]] QCoro::Task<bool> notifyCommandProcessed(CommandExecutionStatus status);
    [[nodiscard]] QCoro::Task<bool> reportCommandExecutionStatus(std::vector<CommandExecutionStatus> statuses);
    // Runs one local command; throws when it failed.
    [[nodiscard]] QCoro::Task<> executeCommand(Command command);

    PlatformHttpClient &m_client;
    TokenRenewal m_renewToken;
};

} // namespace korvena
