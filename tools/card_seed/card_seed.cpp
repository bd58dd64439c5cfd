/*
 * Prepares a card's data folder with sample environment parameters and tax rates, and builds the
 * same samples as a list of start-up commands. seedHome finds the folder from host and uid,
 * creates it and fills in just the files that are missing or empty, reporting which ones it wrote.
 * The write functions do no such check, so calling them directly writes whatever is there already.
 */
#include "card_seed.h"

#include "models/data/config_file_type.h"
#include "models/exceptions/app_exception.h"
#include "services/system/file_service.h"
#include "utils/durable_file.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace korvena::cardseed {

namespace {

QString fileIn(const QString &folder, ConfigFileType type, const std::string &uid)
{
    return folder + u"/"_s + QString::fromStdString(ConfigFileTypeX::fileName(type, uid));
}

// A file of no bytes counts as missing, so seedHome fills it as well.
bool isMissingOrEmpty(const QString &path)
{
    const QFileInfo info(path);
    return !info.exists() || info.size() == 0;
}

} // namespace

std::string sampleEnvParametersJson()
{
    return R"({"organizationName":"Poreska uprava","serverTimeZone":"Central Europe Standard Time",)"
           R"("street":"Save Maskovica 3-5","city":"Beograd","country":"RS",)"
           R"("endpoints":{"taxpayerAdminPortal":"https://portal.test.example/","taxCoreApi":"https://api.test.example/",)"
           R"("vsdc":"https://vsdc.test.example/","root":"https://verify.test.example/v/?vl="},)"
           R"("environmentName":"Sandbox","logo":"logo","ntpServer":"time.test.example",)"
           R"("supportedLanguages":["sr-Cyrl-RS","en-US"]})";
}

std::string sampleRatesJson()
{
    return R"([{"validFrom":"2024-01-01T00:00:00.000Z","groupId":3,)"
           R"("taxCategories":[{"name":"VAT","categoryType":0,"orderId":4,"taxRates":[{"label":"A","rate":20}]}]}])";
}

std::string sampleStartupCommandsJson()
{
    const std::string env = sampleEnvParametersJson();
    // Read out of the environment sample so that the two commands carry the same URL; at throws if
    // the key is absent.
    const std::string verificationUrl = nlohmann::json::parse(env).at("endpoints").at("root");
    // The payloads go in as strings, so dump escapes them and each command carries JSON text
    // instead of a nested object. The explicit array() keeps the outer list an array.
    return nlohmann::ordered_json::array({{{"type", 7}, {"payload", env}},
                                          {{"type", 0}, {"payload", sampleRatesJson()}},
                                          {{"type", 2}, {"payload", verificationUrl}}})
        .dump();
}

void writeEnvParameters(const QString &uidFolder, const std::string &uid, const std::string &json)
{
    writeFileDurably(fileIn(uidFolder, ConfigFileType::env, uid), QByteArray::fromStdString(json));
}

void writeTaxRates(const QString &uidFolder, const std::string &uid, const std::string &json)
{
    writeFileDurably(fileIn(uidFolder, ConfigFileType::rates, uid), QByteArray::fromStdString(json));
}

QString cardFolder(const std::string &host, const std::string &uid)
{
    // The data root is korvena's own; the coroutine finishes without suspending.
    FileService files;
    const QString root = QCoro::waitFor(files.getAppRootDir());
    // The layout is root/host/uid, so the same uid under two hosts has two separate folders.
    return root + u"/"_s + QString::fromStdString(host) + u"/"_s + QString::fromStdString(uid);
}

SeedResult seedHome(const std::string &host, const std::string &uid)
{
    SeedResult result;
    result.folder = cardFolder(host, uid);
    // mkpath creates missing parents and also succeeds when the folder exists, so seeding can be
    // repeated.
    if (!QDir().mkpath(result.folder))
        throw GeneralException("Cannot create directory: " + result.folder.toStdString());
    if (isMissingOrEmpty(fileIn(result.folder, ConfigFileType::env, uid))) {
        writeEnvParameters(result.folder, uid);
        result.wroteEnvParameters = true;
    }
    // Checked apart from the environment file: a card that has its own parameters but no rates
    // gets the rates alone, and its parameters stay as they are.
    if (isMissingOrEmpty(fileIn(result.folder, ConfigFileType::rates, uid))) {
        writeTaxRates(result.folder, uid);
        result.wroteTaxRates = true;
    }
    return result;
}

} // namespace korvena::cardseed
