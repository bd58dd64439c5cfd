#pragma once

#include "models/auth_token.h"
#include "models/card/amount_status.h"
#include "models/card/secure_element.h"
#include "models/command.h"
#include "models/command_execution_status.h"
#include "models/response_code.h"
#include "models/se/sign_invoice_request.h"
#include "models/se/sign_invoice_result.h"
#include "services/card/card_session.h"
#include "utils/async_lock.h"
#include "utils/bytes.h"
#include "utils/helpers.h"

#ifndef Q_MOC_RUN
#include "utils/json_writer.h"
#endif

#include <QCoro/QCoroTask>
#include <QString>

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

// Every operation of the fiscal applet, over the one serialised exchange of CardReaderService.
// Each operation selects the applet first, so exchanges of other operations may come between its own.
// The card as read, and the PIN verified on it, belong to the card session they were read in: every
// exchange of an operation goes to that session's card only, so a card swapped in is neither
// signed with under the other's name nor handed the other's PIN.
class SecureElementService
{
public:
    SecureElementService() = default;

    QCoro::Task<SecureElement> readSecureElement();
    QCoro::Task<ResponseCode> verifyPin(QString pin);
    QCoro::Task<PinVerificationResult> verifyPinWithResult(QString pin);
    QCoro::Task<std::optional<int>> getPinAttemptsRemaining();
    QCoro::Task<AmountStatus> getAmountStatus();
    QCoro::Task<SignInvoiceResult> signInvoice(SignInvoiceRequest request);
    QCoro::Task<SignInvoiceResult> readLastInvoiceFromCard();
    QCoro::Task<RsaPublicKey> exportTaxCorePublicKey();
    QCoro::Task<Bytes> startAudit();
    QCoro::Task<Bytes> endAudit(Bytes proof);
    QCoro::Task<std::vector<CommandExecutionStatus>> forwardCommand(std::vector<Command> commands);
    QCoro::Task<AuthToken> fetchToken(QString baseUrl, QString pin);
    void dispose();
    [[nodiscard]] CardReaderService &cardProxy() const;

    [[nodiscard]] const std::optional<SecureElement> &secureElement() const { return m_secureElement; }
    // The session the cached card was read in.
    [[nodiscard]] const std::optional<CardSession> &cardSession() const { return m_session; }

private:
    // The session of the cached card, else (nothing read yet) the current one.
    [[nodiscard]] CardSession operationSession() const;
    QCoro::Task<> selectSecureElementApplet(CardSession session);
    QCoro::Task<ApduResponse> send(CardSession session, Bytes apdu);
    QCoro::Task<ResponseCode> verifyPinIn(CardSession session, QString pin);
    // The automatic VERIFY of the remembered PIN before a command that needs it. None when no PIN
    // is remembered for the card of the session; nothing is then sent.
    QCoro::Task<std::optional<ResponseCode>> verifyRememberedPin(CardSession session);
    QCoro::Task<> requireRememberedPin(CardSession session, ResponseCode whenMissing);
    void forgetPin(const std::string &pin);
    QCoro::Task<SignInvoiceResult> signInvoiceWithRetry(CardSession session, SignInvoiceRequest request, int attempt);
    QCoro::Task<> verifyCachedPinForAudit(CardSession session);
    QCoro::Task<CommandExecutionStatus> forwardOne(CardSession session, Command command);
    static void logApduError(std::optional<std::string> errorCode, std::string message, bool warning = false,
                             std::optional<Json> metadata = std::nullopt);

    std::optional<SecureElement> m_secureElement;
    std::optional<CardSession> m_session;
    // One automatic VERIFY at a time: the operations queued behind a refused PIN find it forgotten
    // and never present it, so a wrong remembered PIN costs the card at most one try.
    AsyncLock m_automaticVerify;
};

} // namespace korvena
