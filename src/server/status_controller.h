#pragma once

#include "server/api_request.h"
#include "server/api_response.h"

#include <QByteArray>
#include <QHostAddress>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace korvena {

// The non-invoice routes under "/api/v3/". None of their replies carries a "RequestId". Each
// request looks the environment service up anew, so a service restart takes effect at once.
class StatusController
{
public:
    // POST /pin: the PIN to the device initialisation; the outcome is the code in a 200 body.
    // Only a missing or malformed PIN (400) and failures answer otherwise.
    [[nodiscard]] static QCoro::Task<ApiResponse> verifyPin(ApiRequest request);
    // The digits of the PIN a POST /pin body carries: the "pin" of a JSON object (a number by its
    // digits), else the whole body. None when an object has no "pin" or a null one.
    [[nodiscard]] static std::optional<QString> pinFromBody(const QByteArray &body);
    // The API never spends a card's last PIN try: with one try left a PIN that the card would
    // have to check is refused at once (1500, the PIN is still required), and the last try is
    // typed into the program's own dialog. Without a display the till on this machine (from
    // 127.0.0.1 or ::1, not another loopback address) may take it over the API.
    static void setLastPinTryFromThisMachine(bool allowed);
    [[nodiscard]] static bool isFromThisMachine(const QHostAddress &peer);
    // GET /status: the E-SDC status record without its null keys.
    [[nodiscard]] static QCoro::Task<ApiResponse> getStatus(ApiRequest request);
    // GET /attention: the point of sale's liveness check, 200 without a body, card or not.
    [[nodiscard]] static QCoro::Task<ApiResponse> getAttention(ApiRequest request);
    // GET /environment-parameters: what the back end sent for the inserted card; 404 before that.
    [[nodiscard]] static QCoro::Task<ApiResponse> getEnvironmentParameters(ApiRequest request);

private:
    // False when the PIN would reach the card on its last try and the sender may not spend it.
    [[nodiscard]] static QCoro::Task<bool> mayTryPin(QHostAddress peer);
};

} // namespace korvena
