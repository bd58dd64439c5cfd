// The card's answers to one command, as the card worker completes them (GET RESPONSE for 61xx,
// the resend for 6Cxx) in korvena and in the plug-in, then read as a status word and as the small
// answers: version, amount status, PIN tries, the back end's public key, a signing's counter.
// The input is the card's successive answers, each after a byte that gives its length.
#include "fuzz_support.h"

#include "models/apdu/apdu_commands.h"
#include "models/apdu/apdu_response.h"
#include "models/card/amount_status.h"
#include "models/card/secure_element.h"
#include "models/exceptions/app_exception.h"
#include "models/se/sign_invoice_result.h"
#include "plugin/pki_commands.h"
#include "plugin/smart_card_reader.h"
#include "services/card/card_service_platform.h"
#include "utils/helpers.h"

#include <stdexcept>

using namespace korvena;

namespace {

std::vector<Bytes> answersIn(const std::uint8_t *data, std::size_t size)
{
    std::vector<Bytes> answers;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        answers.emplace_back(data + at + 1, data + at + 1 + length);
        at += 1 + length;
    }
    return answers;
}

void readData(const Bytes &data)
{
    try {
        (void)SecureElement::parseVersionFromBytes(data);
    } catch (const std::out_of_range &) {
    }
    try {
        const AmountStatus amount = AmountStatus::fromBytes(data);
        (void)amount.displayText();
    } catch (const ArgumentError &) {
    }
    try {
        (void)bytesToRsaPublicKey(data);
    } catch (const GeneralException &) {
    }
    (void)SignInvoiceResult::totalCounterIn(data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<Bytes> answers = answersIn(data, size);
    if (answers.empty())
        return 0;

    // korvena's worker: at most 50 rounds, whatever the card keeps saying.
    std::size_t next = 1;
    std::size_t sent = 0;
    const Bytes command = ApduCommands::amountStatus();
    const Bytes completed = processCommand(command, [&](const Bytes &) {
        ++sent;
        return next < answers.size() ? answers[next++] : Bytes{};
    }, answers.front());
    KORVENA_FUZZ_CHECK(sent <= 50);
    try {
        const ApduResponse answer = ApduResponse::parse(completed);
        (void)answer.status();
        (void)answer.errorMessage();
        (void)answer.toString();
        (void)responseCodeForApduError(answer);
        readData(answer.data());
    } catch (const ArgumentError &) {
        KORVENA_FUZZ_CHECK(completed.size() < 2);
    }

    // The plug-in's tests of each answer and its reading of the version.
    for (const Bytes &answer : answers) {
        std::uint8_t sw2 = 0;
        (void)pavise::IsSuccess(answer);
        (void)pavise::HasMoreData(answer, &sw2);
        (void)pavise::HasWrongLength(answer, &sw2);
        KORVENA_FUZZ_CHECK(pavise::ResponseData(answer).size() + 2 <= std::max<std::size_t>(answer.size(), 2));
        const std::string version = pavise::ParseSEVersion(answer);
        (void)pavise::ParseVersion(version);
        (void)pavise::BytesToHex(answer, 16, 8);
    }
    return 0;
}
