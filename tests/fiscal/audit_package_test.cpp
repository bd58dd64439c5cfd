/*
 * Checks the encrypted package made from an invoice by taking the back end's part: the RSA private
 * key recovers the AES key and IV, and these open the payload, which must equal the invoice's JSON
 * byte for byte. The padding lengths and the package's own JSON form are checked as well.
 */
#include "fiscal/fiscal_fixture.h"

#include "models/exceptions/app_exception.h"
#include "models/taxcore/audit_package.h"
#include "utils/base64.h"

using namespace korvena;

namespace {
using AuditPackageTest = test::FiscalTest;

} // namespace

TEST_F(AuditPackageTest, OpensWithTheBackEndKeyToExactlyTheStoredInvoice)
{
    const Invoice invoice = sampleInvoice("KVTS0001-KVTS0001-305");
    const AuditPackage package = AuditPackage::generateFrom(invoice, backendPublicKey());
    EXPECT_EQ(package.invoiceNumber, "KVTS0001-KVTS0001-305");
    // Base64 turns the 256 bytes of a 2048-bit RSA block into 86 groups of 4 characters, 344 in
    // all.
    EXPECT_EQ(package.key.size(), 344u);
    EXPECT_EQ(package.iv.size(), 344u);

    const Bytes key = backendDecrypt(test::decoded(package.key));
    const Bytes iv = backendDecrypt(test::decoded(package.iv));
    ASSERT_EQ(key.size(), 32u);
    ASSERT_EQ(iv.size(), 16u);
    const Bytes plain = aesDecrypt(test::decoded(package.payload), key, iv);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), writeJson(invoice.toJson()));
    EXPECT_EQ(plain, invoice.auditData());

    // Fresh key, IV and RSA filler every time.
    const AuditPackage again = AuditPackage::generateFrom(invoice, backendPublicKey());
    EXPECT_NE(again.key, package.key);
    EXPECT_NE(again.iv, package.iv);
    // Random RSA filler alone would make the two fields above differ; a changed payload for the
    // same invoice shows that the AES key or IV itself is new.
    EXPECT_NE(again.payload, package.payload);
    EXPECT_EQ(again.invoiceNumber, package.invoiceNumber);
}

TEST_F(AuditPackageTest, PaddingAndTheJsonForm)
{
    for (std::size_t length : {0u, 15u, 16u, 32u, 33u}) {
        SCOPED_TRACE(length);
        const Bytes data(length, 0x41);
        const AuditPackage package = AuditPackage::generateFrom(data, "N-1", backendPublicKey());
        // Padding is always added, a whole block when the data already fills its last: 15 bytes
        // give 16, 16 give 32, and 33 give 48.
        EXPECT_EQ(test::decoded(package.payload).size(), (length / 16 + 1) * 16);
        EXPECT_EQ(aesDecrypt(test::decoded(package.payload), backendDecrypt(test::decoded(package.key)),
                             backendDecrypt(test::decoded(package.iv))),
                  data);
    }

    const AuditPackage package{"aXY=", "a2V5", "cGF5", "N-1"};
    EXPECT_EQ(writeJson(package.toJson()), R"({"iv":"aXY=","key":"a2V5","payload":"cGF5","invoiceNumber":"N-1"})");
    EXPECT_EQ(AuditPackage::fromJson(package.toJson()), package);
    // A missing field and one of the wrong type must both end in FormatException.
    EXPECT_THROW((void)AuditPackage::fromJson(parseJson(R"({"key":"a","payload":"b","invoiceNumber":"c"})")),
                 FormatException);
    EXPECT_THROW((void)AuditPackage::fromJson(parseJson(R"({"iv":1,"key":"a","payload":"b","invoiceNumber":"c"})")),
                 FormatException);
}
