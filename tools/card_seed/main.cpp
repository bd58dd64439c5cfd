// seed_card_home: puts the files a back end would leave for a card (environment parameters, tax
// rates) into korvena's data folder of the current home (HOME, XDG_DATA_HOME), so that a card
// without a back end, such as the virtual card, gets a working environment on insertion.
// The card folder is named by the card certificate's host and UID; files already there stay.
// With --startup-commands it also writes the same settings as the start-up commands a back end
// sends, for the back-end test server to hand out.
#include "card_seed.h"

#include "models/card/cert_data.h"
#include "models/exceptions/app_exception.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // korvena's own name, so the standard folders are korvena's.
    QCoreApplication::setApplicationName(u"korvena"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Seeds korvena's folder for a card that has no back end."_s);
    parser.addHelpOption();
    const QCommandLineOption certificate(u"certificate"_s, u"The card's fiscal certificate (DER)."_s, u"file"_s,
                                         QStringLiteral(KORVENA_TEST_FISCAL_CERTIFICATE));
    const QCommandLineOption host(u"host"_s, u"Folder host instead of the certificate's."_s, u"host"_s);
    const QCommandLineOption uid(u"uid"_s, u"Card UID instead of the certificate's."_s, u"uid"_s);
    const QCommandLineOption commands(u"startup-commands"_s, u"Also write the back end's start-up commands (JSON) here."_s,
                           u"file"_s);
    parser.addOptions({certificate, host, uid, commands});
    parser.process(app);

    try {
        std::string cardHost = parser.value(host).toStdString();
        std::string cardUid = parser.value(uid).toStdString();
        if (cardHost.empty() || cardUid.empty()) {
            QFile file(parser.value(certificate));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "seed_card_home: cannot read %s\n", qPrintable(file.fileName()));
                return 1;
            }
            const QByteArray der = file.readAll();
            const korvena::CertData cert = korvena::CertData::fromDer(
                std::span(reinterpret_cast<const std::uint8_t *>(der.constData()), std::size_t(der.size())));
            if (cardHost.empty())
                cardHost = cert.host();
            if (cardUid.empty())
                cardUid = cert.serialNumber.value_or("");
        }
        if (cardHost.empty() || cardHost == "n/a" || cardUid.empty()) {
            std::fprintf(stderr, "seed_card_home: the certificate names no host or UID\n");
            return 1;
        }
        if (parser.isSet(commands)) {
            QFile file(parser.value(commands));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || file.write(QByteArray::fromStdString(korvena::cardseed::sampleStartupCommandsJson())) < 0) {
                std::fprintf(stderr, "seed_card_home: cannot write %s\n", qPrintable(file.fileName()));
                return 1;
            }
        }
        const korvena::cardseed::SeedResult result = korvena::cardseed::seedHome(cardHost, cardUid);
        std::printf("%s\n", qPrintable(result.folder));
        std::fprintf(stderr, "seed_card_home: environment parameters %s, tax rates %s\n",
                     result.wroteEnvParameters ? "written" : "kept", result.wroteTaxRates ? "written" : "kept");
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "seed_card_home: %s\n", korvena::exceptionText(e).c_str());
        return 1;
    }
}
