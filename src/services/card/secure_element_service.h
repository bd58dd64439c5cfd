#pragma once

#include "models/auth_token.h"
#include "models/card/amount_status.h"
#include "models/card/secure_element.h"
#include "models/command.h"
#include "models/command_execution_status.h"
#include "models/response_code.h"
#include "models/se/sign_invoice_request.h"
#include "models/se/sign_invoice_result.h"
#include "services/card/card_counters.h"
#include "services/card/card_session.h"
#include "utils/async_lock.h"
#include "utils/bytes.h"
#include "utils/helpers.h"

#ifndef Q_MOC_RUN
#include "utils/json_writer.h"
#endif

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvena {

class ApduResponse;
class CardReaderService;

struct PinVerificationResult
{
    ResponseCode responseCode = ResponseCode::pinNotOK;
    std::optional<int> remainingAttempts;
};

// Every operation of the fiscal applet, each one whole card operation of CardReaderService.
// The card as read, and the PIN verified on it, belong to the card session they were read in: every
// exchange of an operation goes to that session's card only, so a card swapped in is neither
// signed with under the other's name nor handed the other's PIN.
class SecureElementService
{
public:
    // Told of the card's data once the card refused the remembered PIN and it is forgotten: the
    // environment's copy of the card forgets it too.
    using PinForgotten = std::function<void(const SecureElement &)>;
    explicit SecureElementService(PinForgotten pinForgotten = {}) : m_pinForgotten(std::move(pinForgotten)) {}

    QCoro::Task<SecureElement> readSecureElement();
    QCoro::Task<ResponseCode> verifyPin(QString pin);
    QCoro::Task<PinVerificationResult> verifyPinWithResult(QString pin);
    QCoro::Task<std::optional<int>> getPinAttemptsRemaining();
    QCoro::Task<AmountStatus> getAmountStatus();
    // Called on the card's thread with the card's last answer to SIGN INVOICE, before anything
    // else is done with it (the signing journal records it there), and whether its total counter
    // showed it came from another card than the session's.
    using SignatureAnswered = std::function<void(const ApduResponse &, bool byAnotherCard)>;
    // With `overdue`, a signing past the card time limit goes on: `overdue` is called then, and
    // the signature still comes when the card gives it (a ProtocolException only once the card is
    // silent past its session's bound, or gone).
    QCoro::Task<SignInvoiceResult> signInvoice(SignInvoiceRequest request, SignatureAnswered answered = {},
                                               std::function<void()> overdue = nullptr);
    QCoro::Task<SignInvoiceResult> readLastInvoiceFromCard();
    // The data of the card's answer to READ LAST INVOICE; none when the card has signed nothing.
    QCoro::Task<std::optional<Bytes>> readLastInvoiceAnswer();
    QCoro::Task<RsaPublicKey> exportTaxCorePublicKey();
    QCoro::Task<Bytes> startAudit();
    // The amount status read and START AUDIT as one card operation, so that no signing comes
    // between the sum sent to the back end and the audit it belongs to.
    struct AuditStart
    {
        AmountStatus amount;
        Bytes started;
    };
    QCoro::Task<AuditStart> readAmountAndStartAudit();
    QCoro::Task<Bytes> endAudit(Bytes proof);
    // An empty list needs no card.
    QCoro::Task<std::vector<CommandExecutionStatus>> forwardCommand(std::vector<Command> commands);
    // Real tokens are about a kilobyte; every back-end request carries it in a header.
    static constexpr std::size_t maxTokenBytes = 16 * 1024;
    // The token endpoint's body as the plug-in hands it on, read and checked: FormatException when
    // it is no JSON object with a token, the token is empty or longer than maxTokenBytes, or it
    // has expired.
    [[nodiscard]] static AuthToken readTokenReply(const std::string &body);
    // One fetch at a time: one that waited while others ran takes the outcome of the latest of
    // them with the same card, URL and PIN, for each fetch takes the card for the hand-shake's
    // signature (and a refused PIN is not presented twice).
    QCoro::Task<AuthToken> fetchToken(QString baseUrl, QString pin);
    void dispose();
    [[nodiscard]] CardReaderService &cardProxy() const;

    [[nodiscard]] const std::optional<SecureElement> &secureElement() const { return m_secureElement; }
    // The PIN tries the card read last said it has left, from its last VERIFY or attempt count;
    // none when it has not said since it was read.
    [[nodiscard]] std::optional<int> knownPinTriesLeft() const;
    // The session the cached card was read in.
    [[nodiscard]] const std::optional<CardSession> &cardSession() const { return m_session; }
    // The last total counter of each card, which a signature must pass to be the session card's.
    [[nodiscard]] CardCounters &counters() const { return *m_counters; }

private:
    // The PIN as VERIFY PIN carries it; none without a card read or for a PIN it cannot encode.
    [[nodiscard]] std::optional<Bytes> encodedPin(const std::string &pin) const;
    // The session of the cached card, else (nothing read yet) the current one.
    [[nodiscard]] CardSession operationSession() const;
    // The remembered PIN of the card read, encoded, and the session it belongs to.
    struct RememberedPin
    {
        CardSession session;
        std::optional<Bytes> pin;
    };
    // ProtocolException(missing) when none is remembered. Asked with the PIN turn held.
    [[nodiscard]] RememberedPin cachedPin(ResponseCode missing) const;
    // What a VERIFY PIN answer from the card of `session` means: the remembered PIN (only while that
    // card is the one read), the tries left, the device status, the error log.
    ResponseCode pinAnswered(const std::string &pin, const std::optional<ApduResponse> &verification,
                             const CardSession &session);
    // The remembered PIN's check: ProtocolException unless it passed. A PIN the card refuses is
    // forgotten at once.
    void checkPin(const std::optional<ApduResponse> &verification, const CardSession &session);
    // A command sent after the PIN check: its data, or ProtocolException for the check or the command.
    Bytes checkedData(const std::optional<ApduResponse> &verification, const std::optional<ApduResponse> &answer,
                      const CardSession &session);
    // The card refused the remembered PIN: it is not presented again until one is typed.
    void forgetPin(const std::string &pin);
    // START AUDIT or END AUDIT: select, select, verify, the command.
    QCoro::Task<Bytes> auditCommand(Bytes command);
    QCoro::Task<CommandExecutionStatus> forwardOne(CardSession session, Command command);
    static void logApduError(std::optional<std::string> errorCode, std::string message, bool warning = false,
                             std::optional<Json> metadata = std::nullopt);

    QCoro::Task<AuthToken> fetchTokenFromCard(QString baseUrl, QString pin);
    void notePinTriesLeft(std::optional<int> tries);
    // A token fetch ended: none on success, else why it failed (to the error log once per reason).
    static void tokenFetched(const std::optional<std::string> &failure);
    // A signature whose counter went back came from another card than the session's: the session
    // ends, and the card in the reader is read again (the signing journal files the signature
    // under that card).
    void signedByAnotherCard(const CardSession &session, std::int64_t totalCounter);
    // What a failed token fetch of the plug-in means for the remembered PIN and the session.
    void tokenFetchFailed(const CardSession &session, const std::string &pin, const std::string &failure);

    PinForgotten m_pinForgotten;
    std::optional<SecureElement> m_secureElement;
    std::optional<CardSession> m_session;
    // The operations that present the remembered PIN take turns, each to the end of its answer's
    // check: those behind a refused PIN find it forgotten and never present it, so a wrong
    // remembered PIN costs the card at most one try.
    AsyncLock m_rememberedPinTurns;
    // Shared with the card's thread, which checks each signature as it is answered.
    std::shared_ptr<CardCounters> m_counters = std::make_shared<CardCounters>();
    // The tries left and the UID of the card that told them.
    std::optional<std::pair<std::string, int>> m_pinTriesLeft;
    struct TokenFetch
    {
        std::optional<CardSession> session;
        QString baseUrl;
        QString pin;
        std::optional<AuthToken> token;
        std::exception_ptr failure; // the waiters get the same coded error
        std::uint64_t ended = 0;    // its place among the fetches that ended
        std::size_t waiters = 0;    // those waiting when it ended that have not looked at it yet
    };
    AsyncLock m_tokenFetchTurns;
    std::uint64_t m_tokenFetchesEnded = 0;
    std::vector<TokenFetch> m_endedTokenFetches;
};

} // namespace korvena
