/*
 * Pins the byte layout of the verification data and the URL that carries it. The data is a 44-byte
 * header, the buyer id, the encrypted internal data, the signature and an MD5 of everything before
 * it. One test compares the bytes directly, one goes back from a finished URL through percent and
 * Base64 decoding to the same fields, and the last covers the escaping alone. The helpers do the
 * decoding and hashing apart from the code under test.
 */
#include "card_models/fixtures.h"
#include "card_models/hex.h"
#include "models/esdc/invoice_methods.h"
#include "models/esdc/verification_url.h"
#include "utils/base64.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

using namespace korvena;
using namespace korvena::InvoiceResultBuilderMethods;
using korvena::test::hex;

namespace {
// Undoes the URL component encoding; none for a malformed escape or a character that must be escaped.
std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // These marks and the alphanumerics are the characters that may stand unescaped. A raw
            // '+', '/' or '=' from Base64 therefore gives none, which is how a missing escape is
            // caught.
            if (!std::isalnum(static_cast<unsigned char>(text[i])) && std::string_view("-_.!~*'()").find(text[i]) == std::string_view::npos)
                return std::nullopt;
            out.push_back(text[i]);
            continue;
        }
        // Both hex digits must be there: "%4" has i + 2 == size and is refused, "%41" passes.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) || !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        // Skips the two digits; the loop's own step skips the '%'.
        i += 2;
    }
    return out;
}

Bytes md5(const Bytes &data)
{
    Bytes digest(16);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

Bytes slice(const Bytes &bytes, std::size_t offset, std::size_t length)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}
} // namespace

TEST(VerificationUrl, LayoutOfTheVerificationData)
{
    const Environment environment = test::sampleEnvironment();
    SignInvoiceResult sale = test::sampleSignResult();
    const Bytes data = verificationData(environment, sale);
    ASSERT_EQ(data.size(), 572u);
    // After the version byte and two 8-character ids come 305 and 12 as little-endian 32-bit
    // numbers, then the amount F4 76 12, little-endian 1210100, which is 121.01 in 1/10000. The
    // time that follows is big-endian milliseconds, unlike the numbers before it. The last three
    // bytes are invoice type, transaction type and buyer id length.
    EXPECT_EQ(slice(data, 0, 44), hex("03 41 42 43 44 31 32 33 34 41 42 43 44 31 32 33 34 31 01 00 00 0C 00 00 00"
                                      " F4 76 12 00 00 00 00 00 00 00 01 8C C2 51 F4 00 00 00 00"));
    EXPECT_EQ(slice(data, 44, 256), Bytes(256, 0x11));
    EXPECT_EQ(slice(data, 300, 256), Bytes(256, 0x22));
    EXPECT_EQ(slice(data, 556, 16), md5(slice(data, 0, 556)));
    // 572 bytes make 191 groups of three, the last one padded, and 191 * 4 = 764.
    EXPECT_EQ(base64Encode(data).size(), 764u);

    SignInvoiceResult refund = sale;
    refund.transactionType = TransactionType::refund;
    const Bytes refundData = verificationData(environment, refund);
    for (std::size_t i = 0; i < 556; ++i) {
        // Byte 42 holds the transaction type, the one byte before the digest that a refund may
        // change.
        if (i != 42) {
            EXPECT_EQ(refundData[i], data[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(refundData[42], 1);
    EXPECT_NE(slice(refundData, 556, 16), slice(data, 556, 16));

    // types and the buyer id as the card returned them
    SignInvoiceResult withBuyer = sale;
    withBuyer.invoiceType = InvoiceType::advance;
    // Three Cyrillic letters of two bytes each and two ASCII characters: the length byte must say
    // 8, the UTF-8 bytes, not 5.
    withBuyer.buyerId = "ПИБ:1";
    withBuyer.encryptedInternalData = base64Encode(Bytes(512, 0x33));
    const Bytes buyerData = verificationData(environment, withBuyer);
    EXPECT_EQ(buyerData.size(), 44u + 8 + 512 + 256 + 16);
    EXPECT_EQ(buyerData[41], 4);
    EXPECT_EQ(buyerData[43], 8);
    EXPECT_EQ(std::string(buyerData.begin() + 44, buyerData.begin() + 52), "ПИБ:1");
}

TEST(VerificationUrl, ReadsBackFromTheUrl)
{
    const Environment environment = test::sampleEnvironment();
    SignInvoiceResult result = test::sampleSignResult();
    result.buyerId = "10:123456789";
    // All four decimals are in use and a double can't hold the value exactly, so a careless
    // conversion to 1/10000 would show in the last digit.
    result.totalAmount = 4567.8912;
    result.sdcDateTime = DateTime::parse("2025-06-30T21:59:58.765Z");

    const std::string url = createVerificationUrl(environment, result);
    ASSERT_TRUE(url.starts_with(environment.verificationUrl));
    const std::optional<std::string> base64 = percentDecode(url.substr(environment.verificationUrl.size()));
    ASSERT_TRUE(base64.has_value());
    const std::optional<Bytes> data = base64Decode(*base64);
    ASSERT_TRUE(data.has_value());

    EXPECT_EQ((*data)[0], 3);
    EXPECT_EQ(std::string(data->begin() + 1, data->begin() + 9), "ABCD1234");
    EXPECT_EQ(std::string(data->begin() + 9, data->begin() + 17), "ABCD1234");
    EXPECT_EQ(slice(*data, 17, 4), InvoiceMethods::int32ToBytes(305));
    EXPECT_EQ(slice(*data, 21, 4), InvoiceMethods::int32ToBytes(12));
    EXPECT_EQ(slice(*data, 25, 8), hex("40 01 B9 02 00 00 00 00"));    // 45678912 little-endian
    // The .765 has to survive, so the time is kept to the millisecond.
    EXPECT_EQ(InvoiceMethods::bytesToDateTime(slice(*data, 33, 8)), result.sdcDateTime);
    EXPECT_EQ((*data)[41], 0);
    EXPECT_EQ((*data)[42], 0);
    // The offsets below rest on this length: 44 + 12 = 56, then 312 and 568 after two blocks of
    // 256.
    ASSERT_EQ((*data)[43], 12);
    EXPECT_EQ(std::string(data->begin() + 44, data->begin() + 56), "10:123456789");
    EXPECT_EQ(base64Encode(slice(*data, 56, 256)), result.encryptedInternalData);
    EXPECT_EQ(base64Encode(slice(*data, 312, 256)), result.signature);
    ASSERT_EQ(data->size(), 568u + 16);
    EXPECT_EQ(slice(*data, 568, 16), md5(slice(*data, 0, 568)));

    // an empty base leaves the encoded data alone
    Environment noBase = environment;
    noBase.verificationUrl.clear();
    EXPECT_EQ(environment.verificationUrl + createVerificationUrl(noBase, result), url);
}

TEST(VerificationUrl, PercentEncodingOfAComponent)
{
    EXPECT_EQ(percentEncode("Ab9+/="), "Ab9%2B%2F%3D");
    EXPECT_EQ(percentEncode("-_.!~*'()"), "-_.!~*'()");
    // A space becomes %20 and not '+', and a letter outside ASCII gets one escape for each UTF-8
    // byte.
    EXPECT_EQ(percentEncode("a b?&#Ж"), "a%20b%3F%26%23%D0%96");
}
