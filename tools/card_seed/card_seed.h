#pragma once

#include <QString>

#include <string>

// The files the back end leaves in a card's folder (environment parameters and tax rates), for a
// card that has no back end behind it: the virtual card, tests, and trying korvena by hand.
namespace korvena::cardseed {

// A sandbox environment whose verification links point at verify.test.example.
[[nodiscard]] std::string sampleEnvParametersJson();
// One group with VAT "A" at 20 %, valid since 2024.
[[nodiscard]] std::string sampleRatesJson();
// The start-up commands a back end sends a new card, as a JSON array: the environment parameters
// (type 7), the tax rates (type 0) and the verification URL base (type 2) of the samples above.
[[nodiscard]] std::string sampleStartupCommandsJson();

// <uidFolder>/<uid>.env.json and <uid>.rates.json, replaced whole. Throw GeneralException.
void writeEnvParameters(const QString &uidFolder, const std::string &uid,
                        const std::string &json = sampleEnvParametersJson());
void writeTaxRates(const QString &uidFolder, const std::string &uid, const std::string &json = sampleRatesJson());

// The folder korvena keeps the card's files in: <data root>/<host>/<uid>, in this process's home.
[[nodiscard]] QString cardFolder(const std::string &host, const std::string &uid);

struct SeedResult
{
    QString folder;
    bool wroteEnvParameters = false;
    bool wroteTaxRates = false;
};

// Makes the card folder and writes each of the two files that is missing or empty; what a back
// end left there stays. Throws GeneralException.
SeedResult seedHome(const std::string &host, const std::string &uid);

} // namespace korvena::cardseed
