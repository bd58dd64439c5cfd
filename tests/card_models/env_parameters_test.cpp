/*
 * Checks how environment parameters are read from JSON, written back and rendered as text, and
 * when an Environment counts as valid. The EnvParameters tests start from one complete sample
 * document: the good paths use it as it is, and the refusal cases each break a fresh copy in one
 * place. The naming test covers the helpers that build file names and enum texts. The validity
 * test works the same way on an Environment, but needs real folders on disk, so it first creates a
 * temporary tree.
 */
#include "card_models/fixtures.h"
#include "models/data/config_file_type.h"
#include "models/data/data_type.h"
#include "models/data/env_parameters.h"
#include "models/exceptions/app_exception.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace korvena;

namespace {
Json sampleJson()
{
    return parseJson(R"({"organizationName":"Poreska uprava","serverTimeZone":"Central Europe Standard Time",
        "street":"Save Maskovica 3-5","city":"Beograd","country":"RS",
        "endpoints":{"taxpayerAdminPortal":"https://portal.test.example:443/","taxCoreApi":"https://api.test.example:443/",
                     "vsdc":"https://vsdc.test.example/","root":"https://verify.test.example:443/v/?vl="},
        "environmentName":"Sandbox","logo":"https://portal.test.example/logo.png","ntpServer":"time.test.example",
        "supportedLanguages":["sr-Cyrl-RS","en-US"]})");
}
} // namespace

TEST(EnvParameters, ReadsAndWritesInOrder)
{
    const EnvParameters params = EnvParameters::fromJson(sampleJson());
    EXPECT_EQ(params.endpoints.root, "https://verify.test.example:443/v/?vl=");
    EXPECT_EQ(params.supportedLanguages, (std::vector<std::string>{"sr-Cyrl-RS", "en-US"}));
    // Comparing the written text makes the key order count as well as the values, since Json keeps
    // keys in insertion order.
    EXPECT_EQ(writeJson(params.toJson()), writeJson(sampleJson()));
    EXPECT_EQ(EnvParameters::fromJson(params.toJson()), params);
}

TEST(EnvParameters, SheetTextDropsSchemeAndPort)
{
    // Both ":443/" endings vanish whole, so the portal shows as portal.test.example, while VSDC
    // has no port and keeps its final slash. In the verification URL just the port goes, and the
    // path and query stay.
    EXPECT_EQ(EnvParameters::fromJson(sampleJson()).toString(),
              "Organization: \nPoreska uprava\n\nTime Zone: \nCentral Europe Standard Time\n\n"
              "Address: \nSave Maskovica 3-5, Beograd, RS\n\nEnvironment: Sandbox\nNTP Server: time.test.example\n\n"
              "Supported Languages: \nsr-Cyrl-RS, en-US\n\nEndpoints: \nTaxPayer Admin: \nportal.test.example"
              "\n\nTaxCore API: \napi.test.example\n\nVSDC: \nvsdc.test.example/\n\n"
              "Invoice verification URL: \nverify.test.example/v/?vl=\n");
}

TEST(EnvParameters, RefusesIncompleteOrMistypedFiles)
{
    const auto without = [](const char *key) {
        Json json = sampleJson();
        json.erase(key);
        return json;
    };
    const auto with = [](const char *key, Json value) {
        Json json = sampleJson();
        json[key] = std::move(value);
        return json;
    };
    // without() erases top-level keys, so the nested root is removed by hand.
    Json noRoot = sampleJson();
    noRoot["endpoints"].erase("root");
    struct Case { const char *name; Json json; };
    for (const Case &c : std::vector<Case>{
             {"no logo", without("logo")},
             {"no endpoints", without("endpoints")},
             {"no root", noRoot},
             {"city a number", with("city", 5)},
             {"logo null", with("logo", nullptr)},
             {"endpoints a text", with("endpoints", "x")},
             {"languages a text", with("supportedLanguages", "en-US")},
             {"languages with a number", with("supportedLanguages", Json::array({"en-US", 1}))},
             {"not an object", Json::array()},
         }) {
        SCOPED_TRACE(c.name);
        // Passes on a FormatException alone: another exception type, such as one leaking from the
        // JSON library, fails the case.
        EXPECT_THROW((void)EnvParameters::fromJson(c.json), FormatException);
    }
}

TEST(EnvParameters, FileAndFolderNames)
{
    EXPECT_EQ(ConfigFileTypeX::fileName(ConfigFileType::env, "ABCD1234"), "ABCD1234.env.json");
    EXPECT_EQ(ConfigFileTypeX::fileName(ConfigFileType::commands, "ABCD1234"), "ABCD1234.commands.json");
    // The arp name gets no .json ending, unlike env and commands.
    EXPECT_EQ(ConfigFileTypeX::fileName(ConfigFileType::arp, "ABCD1234"), "ABCD1234.arp");
    EXPECT_EQ(toString(ConfigFileType::results), "ConfigFileType.results");
    EXPECT_EQ(DataTypeX::name(DataType::trash), "trash");
    EXPECT_EQ(toString(DataType::outbox), "DataType.outbox");
}

TEST(Environment, ValidOnlyWhenCompleteWithAVerifiedPin)
{
    // The folders are deleted when root is destroyed, so it has to outlive the isValid() calls.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("api.test.example/ABCD1234")));
    Environment environment = test::sampleEnvironment();
    // sampleEnvironment() leaves both folders empty, and an empty host folder alone makes it
    // invalid, as a case below shows.
    environment.hostFolder = root.filePath(QStringLiteral("api.test.example"));
    environment.uidFolder = root.filePath(QStringLiteral("api.test.example/ABCD1234"));
    // The starting point must be valid, or the cases below would pass whatever they change.
    EXPECT_TRUE(environment.isValid());

    struct Case { const char *name; std::function<void(Environment &)> change; };
    for (const Case &c : std::vector<Case>{
             {"no PIN", [](Environment &e) { e.secureElement.pin.reset(); }},
             {"no UID", [](Environment &e) { e.uid.clear(); }},
             {"card folder missing", [&root](Environment &e) { e.uidFolder = root.filePath(QStringLiteral("nope")); }},
             {"host folder empty path", [](Environment &e) { e.hostFolder.clear(); }},
             {"no verification URL", [](Environment &e) { e.verificationUrl.clear(); }},
             {"no tax groups", [](Environment &e) { e.taxConfig.taxRateGroups.clear(); }},
             {"no device serial", [](Environment &e) { e.deviceSerialNumber.clear(); }},
         }) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so a single missing part has to be enough to fail.
        Environment changed = environment;
        c.change(changed);
        EXPECT_FALSE(changed.isValid());
    }
}
