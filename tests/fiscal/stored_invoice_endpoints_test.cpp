/*
 * Tests the read requests for stored invoices and for the environment parameters. A test inserts a
 * card through EnvService to get its folder, puts files there, then sends a GET through
 * ApiHttpServer::process and compares the body with the JSON of the same model. The card has to
 * come before the files, since it supplies the folder they go into.
 */
#include "fiscal/fiscal_fixture.h"

#include "server/api_http_server.h"
#include "server/api_routes.h"
#include "services/store/card_folder.h"
#include "services/taxcore/env_service.h"
#include "services/taxcore/invoice_service.h"
#include "services/registry/service_locator.h"
#include "support/await_task.h"
#include "utils/json_writer.h"

#include <QUrl>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

// The API's own routes and handlers over a card folder, without a socket in between.
class StoredInvoiceEndpointsTest : public test::FiscalTest
{
protected:
    std::shared_ptr<EnvService> env() { return serviceLocator().get<EnvService>(); }

    QString insertCard()
    {
        const SecureElement element = testSecureElement("1234");
        EXPECT_TRUE(awaitTask(env()->initEnvironment(element.certData.host(), *element.certData.serialNumber)));
        awaitTask(env()->configureOffline(backendPublicKey(), element));
        return env()->currentEnv().uidFolder;
    }

    // The relative path is the path without its leading slash: /api/v3/invoices/last becomes
    // api/v3/invoices/last.
    ApiResponse get(const QString &path)
    {
        ApiRequest request;
        request.method = "GET";
        request.url = QUrl(path);
        request.relativePath = path.mid(1);
        return awaitTask(ApiHttpServer::process(getAppRouter(ApiHandlers::controllers()), std::move(request)));
    }
};

TEST_F(StoredInvoiceEndpointsTest, LastAndByIdFromTheResponseFolder)
{
    const QString uidFolder = insertCard();
    // Having no stored invoice is not an error: the answer is 200 with an empty body, still typed
    // as JSON.
    ApiResponse empty = get(u"/api/v3/invoices/last"_s);
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.isEmpty()) << "an empty response folder";
    EXPECT_EQ(empty.header("Content-Type"), "application/json");

    const Invoice invoice = sampleInvoice("KVTS0001-KVTS0001-305");
    // The name given here, Till7-ABC, is the id the requests below ask for, not the invoice number
    // ending in 305.
    CardFolder::writeDataFile(uidFolder, DataType::response, "Till7-ABC", invoice.toJson());

    const ApiResponse last = get(u"/api/v3/invoices/last"_s);
    EXPECT_EQ(last.status, 200);
    // The last invoice comes back whole, unlike the lookup by id below, which gives its result
    // part.
    EXPECT_EQ(last.body.toStdString(), writeJson(invoice.toJson()));
    EXPECT_FALSE(last.hasHeader("RequestId"));

    // Any letter case: the path is lower-cased on the way in and the id matched without case.
    for (const QString &path : {u"/api/v3/invoices/till7-abc"_s, u"/API/V3/INVOICES/TILL7-ABC"_s}) {
        SCOPED_TRACE(path.toStdString());
        const ApiResponse found = get(path);
        EXPECT_EQ(found.status, 200);
        EXPECT_EQ(found.body.toStdString(), writeJson(invoice.result.toJson())) << "the result only";
    }
    // An unknown id is answered like an empty folder, with 200 and no body, not with 404.
    const ApiResponse missing = get(u"/api/v3/invoices/nothing-here"_s);
    EXPECT_EQ(missing.status, 200);
    EXPECT_TRUE(missing.body.isEmpty());
}

TEST_F(StoredInvoiceEndpointsTest, EnvironmentParametersOnceTheBackEndSentThem)
{
    // Asked before a card is inserted, this route does answer 404, with a JSON error body.
    const ApiResponse before = get(u"/api/v3/environment-parameters"_s);
    EXPECT_EQ(before.status, 404);
    EXPECT_EQ(before.body, R"({"message":"Environment parameters not available","modelState":[{"property":"","errors":["The requested resource was not found"]}]})");

    const QString uidFolder = insertCard();
    seedEnvParameters(uidFolder, "KVTS0001");
    seedTaxRates(uidFolder, "KVTS0001", sampleRatesJson());
    // The first insertion was needed to learn the folder. After the reset the card is inserted
    // again, this time with the seeded files already present while it is configured.
    env()->reset();
    insertCard();
    const ApiResponse after = get(u"/api/v3/environment-parameters"_s);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body.toStdString(), writeJson(env()->readEnvParameters().toJson()));
    // The comparison above takes both sides from the same parameters, so this also makes sure that
    // real content was served.
    EXPECT_NE(after.body.indexOf("\"endpoints\""), -1);
}

} // namespace
