/*
 * Tests the status answer built from a card, its folder and the files in that folder. The card
 * tests go through EnvService: insertCard brings the environment to a chosen state, then
 * readStatus is awaited and its codes, flags and identity fields are compared. The last test needs
 * no card; it fills a Status through the builder and pins its exact JSON and dialog text.
 */
#include "fiscal/fiscal_fixture.h"

#include "models/exceptions/app_exception.h"
#include "models/taxcore/status.h"
#include "services/taxcore/env_service.h"
#include "services/registry/service_locator.h"
#include "support/await_task.h"

using namespace korvena;
using korvena::test::awaitTask;

namespace {

class StatusTest : public test::FiscalTest
{
protected:
    std::shared_ptr<EnvService> env() { return serviceLocator().get<EnvService>(); }

    // The order of calls matters: initEnvironment comes first because the folder is looked up from
    // its result, and the files are seeded before configureOffline so that they are in place when
    // the card is configured. With seed false the folder has no parameters or rates from here.
    QString insertCard(std::optional<std::string> pin, std::int64_t sum = 0, bool seed = true)
    {
        SecureElement element = testSecureElement(std::move(pin));
        element.amountStatus.sum = sum;
        EXPECT_TRUE(awaitTask(env()->initEnvironment(element.certData.host(), *element.certData.serialNumber)));
        const QString uidFolder = *env()->findAppFile(ConfigFileType::env);
        // uidFolder holds the path findAppFile returned, so its last segment is cut off to get the
        // folder: a/b/c gives a/b.
        const QString folder = uidFolder.left(uidFolder.lastIndexOf(QLatin1Char('/')));
        if (seed) {
            seedEnvParameters(folder, "KVTS0001");
            seedTaxRates(folder, "KVTS0001", sampleRatesJson());
        }
        awaitTask(env()->configureOffline(backendPublicKey(), element));
        if (element.pin)
            (void)env()->findTaxConfig(); // what PIN entry does
        return folder;
    }
};

} // namespace

TEST_F(StatusTest, WithoutACardTheStatusFails)
{
    // FAIL is reached only when readStatus returns normally. An exception of another type is not
    // caught here and so fails the test as well.
    try {
        (void)awaitTask(env()->readStatus());
        FAIL() << "no failure";
    } catch (const GeneralException &e) {
        EXPECT_EQ(e.message(), "Env is not initialized");
    }
}

TEST_F(StatusTest, CodesAndValuesBeforeAndAfterThePin)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> pin;
        std::int64_t sum;
        bool seed;
        std::vector<std::string> mssc;
        std::vector<int> gsc;
    };
    // Without a PIN both lists carry the same codes, as text in mssc and as numbers in gsc. With a
    // PIN they part: mssc is "0000" in both rows, while gsc is empty for a sum of 0 and holds 1400
    // for a sum of 5.
    for (const Case &c : std::vector<Case>{
             {"parameters not received", std::nullopt, 0, false, {"1300", "2400", "1500"}, {1300, 2400, 1500}},
             {"no PIN yet", std::nullopt, 0, true, {"2400", "1500"}, {2400, 1500}},
             {"configured", "1234", 0, true, {"0000"}, {}},
             {"audit due", "1234", 5, true, {"0000"}, {1400}},
         }) {
        SCOPED_TRACE(c.name);
        // Each row starts from a reset environment, so a PIN or rates from the row before cannot
        // decide its result.
        env()->reset();
        insertCard(c.pin, c.sum, c.seed);
        const Status status = awaitTask(env()->readStatus());
        EXPECT_EQ(status.mssc, c.mssc);
        EXPECT_EQ(status.gsc, c.gsc);
        EXPECT_EQ(status.isPinRequired, !c.pin.has_value());
        EXPECT_EQ(status.auditRequired, c.sum > 0);
        EXPECT_EQ(status.uid, "KVTS0001");
        EXPECT_EQ(status.taxCoreApi, "https://localhost:8443");
        EXPECT_EQ(status.secureElementVersion, "3.2.2");
        EXPECT_EQ(status.make, "Tamberlin LLC");
        EXPECT_EQ(status.model, "Korvena");
        EXPECT_EQ(status.lastInvoiceNumber, "");
        // The languages depend on the seeded files: two with them, none without.
        EXPECT_EQ(status.supportedLanguages.size(), c.seed ? 2u : 0u);
        // The time is expected without the UTC suffix.
        EXPECT_EQ(status.sdcDateTime.find('Z'), std::string::npos);

        const Json served = StatusExtension::toJsonWithoutNulls(status);
        EXPECT_EQ(served.contains("currentTaxRates"), c.seed);
        EXPECT_EQ(served.contains("allTaxRates"), c.seed);
        // The full form keeps its 18 keys in every row, writing absent rates as null, whereas
        // toJsonWithoutNulls above drops those two keys.
        EXPECT_EQ(status.toJson().size(), 18u);
    }
}

TEST_F(StatusTest, JsonAndDialogText)
{
    const Status status = StatusBuilder()
                              .withIsPinRequired(true)
                              .withMssc({"2400", "1500"})
                              .withGsc({2400, 1500})
                              .withUid("KVTS0001")
                              .protocolVersion()
                              .hardwareVersion()
                              .softwareVersion()
                              .make()
                              .model()
                              .withAllTaxRates({})
                              .build();
    // Fields the builder was not given still appear, as empty text, false or an empty list, and
    // the empty rates come out as null. The comparison is of text, so key order counts too.
    EXPECT_EQ(writeJson(status.toJson()),
              R"({"isPinRequired":true,"auditRequired":false,"lastInvoiceNumber":"","protocolVersion":"1.0.0.0",)"
              R"("secureElementVersion":"","hardwareVersion":"1.0.0.0","softwareVersion":"3.0.0","deviceSerialNumber":"",)"
              R"("make":"Tamberlin LLC","model":"Korvena","mssc":["2400","1500"],"gsc":[2400,1500],"sdcDateTime":"",)"
              R"("supportedLanguages":[],"uid":"KVTS0001","taxCoreApi":"","currentTaxRates":null,"allTaxRates":null})");
    // Each label is followed by its value on the next line and a blank line, so an empty value
    // leaves two blank lines. Lists are joined with a comma and a space, and the tax rates are
    // left out.
    EXPECT_EQ(status.toString(),
              "Is Pin Required:\ntrue\n\nAudit Required:\nfalse\n\nLast Invoice Number:\n\n\nProtocol Version:\n1.0.0.0\n\n"
              "SE Version:\n\n\nHardware Version:\n1.0.0.0\n\nSoftware Version:\n3.0.0\n\n"
              "Device Serial Number (MRC):\n\n\nMake:\nTamberlin LLC\n\nModel:\nKorvena\n\nMSCC:\n2400, 1500\n\n"
              "GSC:\n2400, 1500\n\nSDC Date Time:\n\n\nSupported Languages:\n\n\nUID:\nKVTS0001\n\nTaxCore API:\n");
}
