#pragma once

#include "models/data/environment.h"
#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_result.h"
#include "models/log/error_log_entry.h"
#include "models/taxcore/invoice.h"
#include "support/memory_protected_store.h"
#include "support/temporary_home.h"
#include "utils/base64.h"
#include "utils/bytes.h"
#include "utils/secure_storage.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvena::test {

// The bytes of a Base64 text of a package or a record; a text that is none fails the test.
inline Bytes decoded(const std::string &text)
{
    const std::optional<Bytes> bytes = base64Decode(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or(Bytes{});
}

// A temporary home with the whole registry set up over an in-memory secure store, and the test
// card's certificate and the back end's key pair from the test PKI.
class FiscalTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Registrations that must win over the registry's own (the first registration of a type holds).
    virtual void registerOwnServices() {}

public:
    // Also used by the tests through the card fixture.

    // Fiscal card certificate of the test PKI, with or without a verified PIN.
    [[nodiscard]] static SecureElement testSecureElement(std::optional<std::string> pin = std::nullopt);
    [[nodiscard]] static RsaPublicKey backendPublicKey();
    // RSA PKCS#1 v1.5 decryption with the back end's private key.
    [[nodiscard]] static Bytes backendDecrypt(const Bytes &cipher);
    [[nodiscard]] static Bytes aesDecrypt(const Bytes &cipher, const Bytes &key, const Bytes &iv);

    // The files the back end leaves in the card folder (tools/card_seed).
    static void seedEnvParameters(const QString &uidFolder, const std::string &uid);
    static void seedTaxRates(const QString &uidFolder, const std::string &uid, const std::string &json);
    [[nodiscard]] static std::string sampleRatesJson();

    [[nodiscard]] static Invoice sampleInvoice(const std::string &invoiceNumber);
    [[nodiscard]] static QString readFile(const QString &path);
    static void writeFile(const QString &path, const QByteArray &bytes);

protected:

    std::unique_ptr<TemporaryHome> home;
    std::shared_ptr<MemoryProtectedStore::Contents> contents = std::make_shared<MemoryProtectedStore::Contents>();
    std::unique_ptr<SecureStorage> storage;
};

// Today's entries of one category in the registry's error log.
[[nodiscard]] std::vector<ErrorLogEntry> errorLogEntries(const std::string &category);

} // namespace korvena::test
