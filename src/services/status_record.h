#pragma once

#include "models/card/secure_element.h"
#include "models/taxcore/status.h"
#include "models/esdc/tax_config.h"

#include <QCoro/QCoroTask>

#include <string>
#include <vector>

namespace korvena {

// The status record (GET "/status", the status dialogs): built from the environment's state as
// its service read it, with what the card tells of its last signed invoice.
class StatusRecord
{
public:
    // What the environment service gives, read before anything is awaited.
    struct EnvironmentState
    {
        bool initialized = false;
        bool configured = false;
        // As cached in the environment, not read again.
        SecureElement secureElement;
        std::vector<std::string> supportedLanguages;
        TaxConfig taxConfig;
    };

    // uid + "-" + uid + "-" + the card's last total counter: read only while the cached card
    // holds a verified PIN; "" otherwise and on any failure.
    [[nodiscard]] static QCoro::Task<std::string> readLastInvoiceNumber(std::string uid);
    // The record with its status codes and the current time.
    [[nodiscard]] static Status build(const EnvironmentState &state, const std::string &uid,
                                      const std::string &deviceSerialNumber, const std::string &lastInvoiceNumber);
};

} // namespace korvena
