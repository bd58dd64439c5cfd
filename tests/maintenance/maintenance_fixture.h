#pragma once

#include "fiscal/fiscal_fixture.h"
#include "services/taxcore/env_service.h"
#include "services/registry/service_locator.h"
#include "support/await_task.h"

#include <QDir>
#include <QFile>

namespace korvena::test {

// Command ids of the back end's kind, for the commands the tests hand over.
inline const std::string idA = "0a1b2c3d-0000-4000-8000-00000000000a";
inline const std::string idB = "0a1b2c3d-0000-4000-8000-00000000000b";

// A card environment in a temporary home: its folders, the back end's files and the offline
// environment, as after insertion and PIN entry, without the card.
class MaintenanceTest : public FiscalTest
{
protected:
    std::shared_ptr<EnvService> env() { return serviceLocator().get<EnvService>(); }

    QString insertConfiguredCard()
    {
        const SecureElement element = testSecureElement("1234");
        EXPECT_TRUE(awaitTask(env()->initEnvironment(element.certData.host(), *element.certData.serialNumber)));
        const QString uidFolder = QFileInfo(*env()->findAppFile(ConfigFileType::env)).absolutePath();
        seedEnvParameters(uidFolder, *element.certData.serialNumber);
        seedTaxRates(uidFolder, *element.certData.serialNumber, sampleRatesJson());
        awaitTask(env()->configureOffline(backendPublicKey(), element));
        (void)env()->findTaxConfig();
        return uidFolder;
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace korvena::test
