/*
 * Runs the korvena program against virtual cards and a time server of the test's own, and talks to
 * it over its HTTP API. The order of calls matters: startCards() makes the harness and the time
 * server that newProgram() takes its settings from, and seeding, starting and requests use the
 * program newProgram() made, without checking for one. The start functions that return text give
 * the failure, or an empty string on success, so that a test can assert on it and print it.
 */
#include "program_on_virtual_card.h"

#include "card_seed.h"
#include "utils/json_writer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena::test {

using korvena::testing::PcscHarness;

ProgramOnVirtualCard::ProgramOnVirtualCard(int cards, Environment environment)
    : m_cards(cards), m_environment(std::move(environment))
{
}

ProgramOnVirtualCard::~ProgramOnVirtualCard()
{
    // The program goes before the time server and the pcscd its environment points at, so that it
    // does not outlive them.
    m_program.reset();
    m_time.reset();
    m_harness.reset();
}

std::string ProgramOnVirtualCard::startCards()
{
    korvena::testing::PcscHarnessOptions options;
    options.cards = m_cards;
    m_harness = std::make_unique<PcscHarness>(options);
    try {
        m_harness->startWithRetries();
    } catch (const std::exception &e) {
        return e.what();
    }
    // After an earlier harness of this process, a card's control socket may come up a moment late.
    for (int slot = 0; slot < m_cards; ++slot) {
        const bool answers = pollUntil(
            [&] {
                // A request throws while the socket is not up yet; caught here, it counts as "not
                // yet" and the poll goes on. The 20 seconds are for each card in turn, so two
                // cards may take up to about 40.
                try {
                    card(slot).request("ping");
                    return true;
                } catch (const std::exception &) {
                    return false;
                }
            },
            std::chrono::seconds(20));
        if (!answers)
            return "the control socket of card " + std::to_string(slot) + " does not answer";
    }
    // Reached only when every card answers. After a failure above, newProgram() must not be
    // called, as it reads the server's address from here.
    m_time = std::make_unique<SntpResponder>();
    return {};
}

KorvenaProgram &ProgramOnVirtualCard::newProgram()
{
    // Destroyed first: the assignment below alone would construct the new program while the old
    // one still existed. The card folder belonged to the old program's home, so it is forgotten
    // too.
    m_program.reset();
    m_cardFolder.clear();
    m_program = std::make_unique<KorvenaProgram>();
    m_program->setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(m_harness->socketPath().string()));
    m_program->setEnvironment(u"KORVENA_NTP_SERVERS"_s, m_time->server());
    for (const auto &[name, value] : m_environment)
        m_program->setEnvironment(name, value);
    return *m_program;
}

QString ProgramOnVirtualCard::seedCardHome(const QString &certificate)
{
    const QString folder = m_program->seedCardHome(certificate);
    m_cardFolder = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    return m_cardFolder;
}

bool ProgramOnVirtualCard::startProgram()
{
    // Works on the program newProgram() made, so a stop and another start keep the same home.
    return m_program->start() && m_program->waitUntilAnswering();
}

std::string ProgramOnVirtualCard::startNewProgram(bool seed)
{
    newProgram();
    // Without seeding, cardFolder() stays empty, since newProgram() cleared it.
    if (seed && seedCardHome().isEmpty())
        return "seeding failed: " + logTail();
    if (!startProgram())
        return "korvena did not start: " + logTail();
    return {};
}

std::string ProgramOnVirtualCard::startReadyToSign()
{
    // Each later step runs only while `failure` is empty, so the first failure is the one
    // returned.
    std::string failure = startCards();
    if (failure.empty())
        failure = startNewProgram();
    if (failure.empty() && waitForStatus().status != 200)
        failure = "the card was not read" + logTail();
    if (failure.empty() && enterPin().status != 200)
        failure = "PIN not accepted" + logTail();
    return failure;
}

void ProgramOnVirtualCard::dropProgram()
{
    // The check allows a call with no program, or a second call. cardFolder() keeps its value
    // until the next newProgram().
    if (m_program)
        m_program->stop();
    m_program.reset();
}

QString ProgramOnVirtualCard::cardFolderOf(const std::string &uid) const
{
    return m_program->home() + u"/.local/share/korvena/KRVN/localhost:8443/"_s + QString::fromStdString(uid);
}

int ProgramOnVirtualCard::counterInStateFile(int slot) const
{
    QFile file(QString::fromStdString(m_harness->statePath(slot).string()));
    // -1 also stands for a state without the counter, which keeps it apart from a true count of 0.
    return file.open(QIODevice::ReadOnly) ? parsed(file.readAll()).value("totalCounter", -1) : -1;
}

std::string ProgramOnVirtualCard::logTail() const
{
    return m_program ? m_program->logTail() : std::string();
}

HttpReply ProgramOnVirtualCard::request(const QByteArray &method, const QString &path, const QByteArray &body,
                                        const Headers &headers) const
{
    return httpRequest(m_program->port(), method, path, body, headers);
}

HttpReply ProgramOnVirtualCard::postInvoice(const QByteArray &body, const Headers &headers) const
{
    return postInvoiceTo(m_program->port(), body, headers);
}

HttpReply ProgramOnVirtualCard::postSale(const QByteArray &requestId) const
{
    return postInvoice(saleBody, {{"RequestId", requestId}});
}

HttpReply ProgramOnVirtualCard::enterPin(const QByteArray &pin) const
{
    // The PIN goes in unescaped: 1234 gives {"pin":"1234"}, while a quote in it would break the
    // JSON.
    return request("POST", pinPath, R"({"pin":")" + pin + R"("})");
}

HttpReply ProgramOnVirtualCard::waitForStatus(std::chrono::milliseconds pause, std::chrono::milliseconds timeout) const
{
    // Declared outside the poll so that the last reply outlives it; after a timeout that is one
    // without 200, so callers check the status.
    HttpReply reply;
    pollUntil(
        [&] {
            reply = request("GET", statusPath);
            return reply.status == 200;
        },
        timeout, pause);
    return reply;
}

Json ProgramOnVirtualCard::expectStatus() const
{
    const HttpReply reply = waitForStatus();
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << logTail();
    return parsed(reply.body);
}

bool ProgramOnVirtualCard::waitForUid(const std::string &uid, std::chrono::milliseconds pause) const
{
    // A status that is not JSON (the program not answering) is not that card yet.
    return pollUntil(
        [&] {
            // With `false`, parse() gives a discarded value instead of throwing, and is_object()
            // is then false.
            const Json status = Json::parse(request("GET", statusPath).body.toStdString(), nullptr, false);
            return status.is_object() && status.value("uid", "") == uid;
        },
        cardTimeout, pause);
}

testpki::Paths ProgramOnVirtualCard::testPki()
{
    return testpki::pathsIn(PcscHarness::testPkiDir());
}

void ProgramOnVirtualCard::makeFiscalCertificate(const std::filesystem::path &der, const testpki::Options &options)
{
    const testpki::Paths paths = testPki();
    testpki::makeFiscalCertificate(paths.dir, paths.fiscalKey, der, options);
}

std::filesystem::path ProgramOnVirtualCard::makeCardCertificate(const std::string &uid) const
{
    // The UID in the name keeps the certificates of different cards apart in one home.
    const std::filesystem::path der = m_program->home().toStdString() + "/fiscal-" + uid + ".der";
    testpki::Options options;
    options.uid = uid;
    makeFiscalCertificate(der, options);
    return der;
}

void ProgramOnVirtualCard::setCardCertificate(const std::filesystem::path &der, int slot) const
{
    // The card gets the file's path, not its bytes, written as a JSON string with its quotes.
    card(slot).set("fiscalCertificate", writeJson(Json(der.string())));
}

void ProgramOnVirtualCard::seedCardFolder(const QString &folder, const std::string &uid)
{
    // Creates missing parents as well, and accepts a folder that already exists.
    QDir().mkpath(folder);
    cardseed::writeEnvParameters(folder, uid);
    cardseed::writeTaxRates(folder, uid);
}

} // namespace korvena::test
