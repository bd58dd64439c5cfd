// The real korvena program against virtual cards behind an isolated pcscd, with a time server on
// loopback: what every test of the program from outside starts. It holds no test state of its own;
// whether it lives for a test suite or for one test, and whether each test gets a new program,
// is the test's choice.
#pragma once

#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"
#include "program_requests.h"
#include "test_pki.h"

#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace korvena::test {

// The instruction bytes the tests look for in the virtual card's exchange log.
inline constexpr int selectIns = 0xA4;
inline constexpr int getResponseIns = 0xC0;
inline constexpr int signInvoiceIns = 0x13;

class ProgramOnVirtualCard
{
public:
    using Environment = QList<QPair<QString, QString>>;

    // cards: 2 for a second card in reader "Virtual PCD 00 01". The environment is for every
    // program started here, beside the PC/SC socket and the time server.
    explicit ProgramOnVirtualCard(int cards = 1, Environment environment = {});
    ~ProgramOnVirtualCard();
    ProgramOnVirtualCard(const ProgramOnVirtualCard &) = delete;
    ProgramOnVirtualCard &operator=(const ProgramOnVirtualCard &) = delete;

    // pcscd with the cards (started again when it misses an insertion, and each card's control
    // socket answering) and the time server. The failure; empty when both run.
    [[nodiscard]] std::string startCards();

    // A new program in a home of its own, pointed at this pcscd and time server; not started yet.
    // The one before is stopped.
    KorvenaProgram &newProgram();
    // What a back end leaves for the card in the program's home, for the card with that fiscal
    // certificate (DER; the build's test card when empty). The card folder; empty when seeding failed.
    QString seedCardHome(const QString &certificate = {});
    // Starts the program (again) and waits until it answers.
    bool startProgram();
    // newProgram(), seedCardHome() unless `seed` is false, startProgram(): the failure with the
    // end of the program's log; empty when it answers.
    [[nodiscard]] std::string startNewProgram(bool seed = true);
    // startCards(), startNewProgram(), then the card read and the PIN entered: the failure;
    // empty when the program is ready to sign.
    [[nodiscard]] std::string startReadyToSign();
    // The program stopped and gone; pcscd and the cards stay.
    void dropProgram();

    [[nodiscard]] korvena::testing::PcscHarness &harness() const { return *m_harness; }
    [[nodiscard]] korvena::testing::VirtualCardControl &card(int slot = 0) const { return m_harness->card(slot); }
    [[nodiscard]] bool hasProgram() const { return m_program != nullptr; }
    [[nodiscard]] KorvenaProgram &korvena() const { return *m_program; }
    [[nodiscard]] quint16 port() const { return m_program->port(); }
    // The card's total counter from its state file, which the card writes when it gets a command
    // and before it answers: readable while the card is busy. -1 when it cannot be read.
    [[nodiscard]] int counterInStateFile(int slot = 0) const;
    // The folder seedCardHome() answered.
    [[nodiscard]] const QString &cardFolder() const { return m_cardFolder; }
    // The folder the program keeps a card of the test CA's endpoint in.
    [[nodiscard]] QString cardFolderOf(const std::string &uid) const;

    // The end of the program's diagnostic log, for failure messages; empty without a program.
    [[nodiscard]] std::string logTail() const;

    [[nodiscard]] HttpReply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                                    const Headers &headers = {}) const;
    [[nodiscard]] HttpReply postInvoice(const QByteArray &body, const Headers &headers = {}) const;
    // The usual sale under that request id.
    [[nodiscard]] HttpReply postSale(const QByteArray &requestId) const;
    [[nodiscard]] HttpReply enterPin(const QByteArray &pin = "1234") const;

    // The card is read a moment after a start or an insertion: status is asked until it answers
    // 200. Its last reply.
    [[nodiscard]] HttpReply waitForStatus(std::chrono::milliseconds pause = std::chrono::milliseconds(200),
                                          std::chrono::milliseconds timeout = cardTimeout) const;
    // waitForStatus(), expected to answer 200 (a failure with the log otherwise): the status read.
    Json expectStatus() const;
    // Waits until status names the card with that UID.
    [[nodiscard]] bool waitForUid(const std::string &uid,
                                  std::chrono::milliseconds pause = std::chrono::milliseconds(200)) const;

    // The test PKI of the build, and a fiscal card certificate (DER) of its CA with other values.
    [[nodiscard]] static testpki::Paths testPki();
    static void makeFiscalCertificate(const std::filesystem::path &der, const testpki::Options &options);
    // The fiscal certificate of another card of the test CA, made in the program's home.
    [[nodiscard]] std::filesystem::path makeCardCertificate(const std::string &uid) const;
    // Hands the card in the slot that fiscal certificate (DER).
    void setCardCertificate(const std::filesystem::path &der, int slot = 0) const;
    // A card folder as a back end leaves it for that card: its environment parameters and tax rates.
    static void seedCardFolder(const QString &folder, const std::string &uid);

private:
    int m_cards;
    Environment m_environment;
    std::unique_ptr<korvena::testing::PcscHarness> m_harness;
    std::unique_ptr<SntpResponder> m_time;
    std::unique_ptr<KorvenaProgram> m_program;
    QString m_cardFolder;
};

} // namespace korvena::test
