/*
 * Gives a test a home folder of its own and a freshly filled service registry whose secure storage
 * lies in memory. SetUp puts the fixture's own registrations in ahead of the general ones, and
 * TearDown empties the registry before the home goes. The static helpers need no running fixture.
 * Two of them together open an audit package: RSA yields the AES key and IV, and these yield the
 * payload.
 */
#include "fiscal/fiscal_fixture.h"

#include "card_seed.h"

#include "services/store/invoice_store.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "services/system/error_log_service.h"
#include "services/system/secure_storage_service.h"
#include "support/await_task.h"
#include "support/pcsc_harness.h"
#include "utils/json_writer.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fstream>
#include <iterator>

using namespace Qt::StringLiterals;

namespace korvena::test {

namespace {

std::filesystem::path pki(const char *name)
{
    return korvena::testing::PcscHarness::testPkiDir() / name;
}

// A missing file and an unreadable key throw with different messages, so a null key is never
// returned. isPrivate must match the PEM block in the file. The last holder of the pointer frees
// the key.
std::shared_ptr<EVP_PKEY> readKey(const char *name, bool isPrivate)
{
    FILE *file = std::fopen(pki(name).c_str(), "r");
    if (!file)
        throw std::runtime_error(std::string("missing test key ") + name);
    EVP_PKEY *key = isPrivate ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr)
                              : PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!key)
        throw std::runtime_error(std::string("unreadable test key ") + name);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

} // namespace

void FiscalTest::SetUp()
{
    home = std::make_unique<TemporaryHome>();
    // TearDown leaves contents alone, so a test that runs TearDown and SetUp again to play a
    // restart opens its storage over the same contents, while the home is a new one.
    storage = std::make_unique<SecureStorage>(MemoryProtectedStore::opener(contents));
    awaitTask(serviceLocator().reset({}));
    serviceLocator().registerFactory<SecureStorageService>(u"SecureStorageService"_s, [this] {
        return std::make_shared<SecureStorageService>(*storage);
    });
    // As the first registration holds, a subclass can replace a service of the general setup here,
    // but not the storage registered just above.
    registerOwnServices();
    setupServiceLocator();
}

void FiscalTest::TearDown()
{
    InvoiceStore::instance().forgetWaiting();
    awaitTask(serviceLocator().reset({}));
    // Last, so that services which still touch files while the registry disposes of them find the
    // folder in place.
    home.reset();
}

SecureElement FiscalTest::testSecureElement(std::optional<std::string> pin)
{
    std::ifstream in(pki("fiscal.der"), std::ios::binary);
    const Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SecureElement element;
    element.version = "3.2.2";
    element.certData = CertData::fromDer(der);
    element.amountStatus = {0, 1'000'000'000};
    element.pin = std::move(pin);
    return element;
}

RsaPublicKey FiscalTest::backendPublicKey()
{
    return RsaPublicKey(readKey("backend.pub.pem", false));
}

Bytes FiscalTest::backendDecrypt(const Bytes &cipher)
{
    const std::shared_ptr<EVP_PKEY> key = readKey("backend.key.pem", true);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    std::size_t length = 0;
    // With no output buffer the call only reports an upper limit for the length, 256 bytes for a
    // 2048-bit key. The second call sets length to the true size, say 32 for an AES key, and the
    // final resize cuts the rest off.
    EVP_PKEY_decrypt(context.get(), nullptr, &length, cipher.data(), cipher.size());
    Bytes out(length);
    if (EVP_PKEY_decrypt(context.get(), out.data(), &length, cipher.data(), cipher.size()) != 1)
        throw std::runtime_error("RSA decryption failed");
    out.resize(length);
    return out;
}

Bytes FiscalTest::aesDecrypt(const Bytes &cipher, const Bytes &key, const Bytes &iv)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    Bytes out(cipher.size() + 16);
    int written = 0;
    int total = 0;
    EVP_DecryptUpdate(context.get(), out.data(), &written, cipher.data(), static_cast<int>(cipher.size()));
    total = written;
    // The update holds the last block back until its padding can be checked here. A 40-byte text
    // is 48 bytes of cipher: 32 come out of the update, 8 out of this call, and the result is cut
    // to 40.
    if (EVP_DecryptFinal_ex(context.get(), out.data() + total, &written) != 1)
        throw std::runtime_error("AES decryption failed");
    out.resize(static_cast<std::size_t>(total + written));
    return out;
}

void FiscalTest::seedEnvParameters(const QString &uidFolder, const std::string &uid)
{
    cardseed::writeEnvParameters(uidFolder, uid);
}

std::string FiscalTest::sampleRatesJson()
{
    return cardseed::sampleRatesJson();
}

void FiscalTest::seedTaxRates(const QString &uidFolder, const std::string &uid, const std::string &json)
{
    cardseed::writeTaxRates(uidFolder, uid, json);
}

// The figures agree with each other: 2 at 55.01 make 110.02, paid in full, and the counter
// 12/305NS repeats the 12, the 305 and the NS set beside it.
Invoice FiscalTest::sampleInvoice(const std::string &invoiceNumber)
{
    Invoice invoice;
    invoice.request.cashier = "Test_Cashier";
    invoice.request.invoiceType = InvoiceType::normal;
    invoice.request.transactionType = TransactionType::sale;
    invoice.request.items = std::vector<InvoiceItem>{
        {.gtin = std::nullopt, .labels = std::vector<std::string>{"A"}, .name = "Cookies", .quantity = 2.0,
         .totalAmount = 110.02, .unitPrice = 55.01}};
    invoice.request.payment = std::vector<InvoicePayment>{{.amount = 110.02, .paymentType = PaymentType::cash}};
    InvoiceResult &result = invoice.result;
    result.requestedBy = result.signedBy = "KVTS0001";
    result.sdcDateTime = "2024-01-01T00:00:00.000Z";
    result.invoiceCounter = "12/305NS";
    result.invoiceCounterExtension = "NS";
    result.invoiceNumber = invoiceNumber;
    result.verificationUrl = "https://verify.test.example/v/?vl=AAAA";
    result.journal = "========================================\r\n";
    result.totalAmount = 110.02;
    result.totalCounter = 305;
    result.transactionTypeCounter = 12;
    result.messages = "Success";
    return invoice;
}

// A file that cannot be opened reads as empty text, so callers can poll for one that has yet to be
// written.
QString FiscalTest::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void FiscalTest::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Ends only this function, not the calling test. QFile creates the file but not its folder,
    // which must exist.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

std::vector<ErrorLogEntry> errorLogEntries(const std::string &category)
{
    const std::shared_ptr<ErrorLogService> log = awaitTask(serviceLocator().getAsync<ErrorLogService>());
    std::vector<ErrorLogEntry> found;
    for (ErrorLogEntry &entry : awaitTask(log->getLogsForDate(QDate::currentDate())))
        if (entry.category == category)
            found.push_back(std::move(entry));
    return found;
}

} // namespace korvena::test
