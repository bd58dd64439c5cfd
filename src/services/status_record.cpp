/*
 * Provides the status record in two separate steps: readLastInvoiceNumber asks the card and may
 * wait, while build assembles the record from values already at hand. The first answers with an
 * empty string when there is nothing to read or the reading fails, and build puts the number it is
 * given into the record unchanged.
 */
#include "services/status_record.h"

#include "services/card/secure_element_service.h"
#include "services/registry/service_locator.h"
#include "utils/date_time.h"
#include "utils/logger.h"

namespace korvena {

// The uid is taken by value, as the caller's string may be gone by the time the card answers.
QCoro::Task<std::string> StatusRecord::readLastInvoiceNumber(std::string uid)
{
    try {
        if (!serviceLocator().isRegistered<SecureElementService>())
            co_return std::string();
        // This pointer keeps the service alive while the card is read, even if a reset empties the
        // registry meanwhile.
        const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
        const std::optional<SecureElement> &cached = card->secureElement();
        if (!cached || !cached->pin || cached->pin->empty())
            co_return std::string();
        const SignInvoiceResult last = co_await card->readLastInvoiceFromCard();
        // For the uid "AB12CD34" and the counter 57 this gives "AB12CD34-AB12CD34-57".
        co_return uid + "-" + uid + "-" + std::to_string(last.totalCounter);
    } catch (...) {
        Logger::debug("[EnvService.readStatus] last invoice: " + exceptionText(std::current_exception()));
    }
    co_return std::string();
}

Status StatusRecord::build(const EnvironmentState &state, const std::string &uid,
                           const std::string &deviceSerialNumber, const std::string &lastInvoiceNumber)
{
    // Neither initialized nor configured, with a sum of 10, gives mssc 1300, 2400, 1500 and gsc
    // 1300, 2400, 1500, 1400. With both flags set and a sum of 0, mssc holds just 0000 and gsc
    // stays empty.
    std::vector<std::string> mssc;
    std::vector<int> gsc;
    if (!state.initialized) {
        mssc.push_back("1300");
        gsc.push_back(1300);
    }
    if (!state.configured) {
        mssc.insert(mssc.end(), {"2400", "1500"});
        gsc.insert(gsc.end(), {2400, 1500});
    }
    const SecureElement &secureElement = state.secureElement;
    if (secureElement.amountStatus.sum > 0)
        gsc.push_back(1400);
    if (mssc.empty())
        mssc.push_back("0000");

    StatusBuilder builder;
    builder.withIsPinRequired(!secureElement.pin.has_value())
        .withAuditRequired(secureElement.amountStatus.sum > 0)
        .withLastInvoiceNumber(lastInvoiceNumber)
        .withSdcDateTime(DateTime::now().toIso8601())
        .withUid(uid)
        .withSecureElementVersion(secureElement.version)
        .protocolVersion()
        .hardwareVersion()
        .softwareVersion()
        .make()
        .model()
        .withDeviceSerialNumber(deviceSerialNumber)
        .withMssc(std::move(mssc))
        .withGsc(std::move(gsc))
        .withTaxCoreApi(secureElement.certData.apiEndpoint())
        .withSupportedLanguages(state.supportedLanguages)
        .withCurrentTaxRates(state.taxConfig.getActiveTaxRateGroup())
        .withAllTaxRates(state.taxConfig.taxRateGroups);
    return builder.build();
}

} // namespace korvena
