/*
 * Checks helpers that convert card bytes into numbers, keys, PEM text and display dates, and those
 * that turn failures into model errors and log lines. The conversion tests compare with OpenSSL's
 * own results or with fixed texts. The error tests feed exceptions of many types through
 * ErrorHandler and look at the resulting model, or at the lines caught by a temporary Logger sink.
 */
#include "models/exceptions/app_exception.h"
#include "models/exceptions/validation_exception.h"
#include "utils/error_handler.h"
#include "utils/extensions.h"
#include "utils/helpers.h"
#include "utils/json_writer.h"
#include "utils/logger.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/rsa.h>

using namespace korvena;

namespace {
// OpenSSL allocates the digits, so they are copied into a string and then released with
// OPENSSL_free, not with delete or free.
std::string decimal(const BigNum &value)
{
    char *text = BN_bn2dec(value.get());
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

} // namespace

TEST(Helpers, BytesToPositiveBigInt)
{
    EXPECT_EQ(decimal(bytesToPositiveBigInt({})), "0");
    // Big-endian: 01 00 01 is 65536 + 1.
    EXPECT_EQ(decimal(bytesToPositiveBigInt({0x01, 0x00, 0x01})), "65537");
    // Nine bytes of FF are 2^72 - 1, too large for 64 bits. The set top bit must not make the
    // number negative.
    EXPECT_EQ(decimal(bytesToPositiveBigInt({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
              "4722366482869645213695");
}

TEST(Helpers, BytesToRsaPublicKey)
{
    // The card's form of a real key: 256 bytes of modulus, 3 of exponent, then anything.
    EVP_PKEY *privateKey = EVP_RSA_gen(2048);
    ASSERT_TRUE(privateKey);
    // Both start as null, which makes EVP_PKEY_get_bn_param allocate the numbers. The test then
    // owns them and frees them below.
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(privateKey, "n", &n), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(privateKey, "e", &e), 1);
    // One byte more than the 259 needed; the trailing AB must be ignored.
    Bytes bytes(260, 0xAB);
    // The padded form writes a fixed width with zeros in front, so the exponent starts exactly at
    // offset 256 whatever the size of the numbers.
    ASSERT_EQ(BN_bn2binpad(n, bytes.data(), 256), 256);
    ASSERT_EQ(BN_bn2binpad(e, bytes.data() + 256, 3), 3);
    const RsaPublicKey key = bytesToRsaPublicKey(bytes);
    EXPECT_EQ(decimal(key.exponent()), "65537");
    EXPECT_EQ(BN_cmp(key.modulus().get(), n), 0);
    BN_free(n);
    BN_free(e);

    // It encrypts with PKCS#1 v1.5, and the private half reads it back.
    const auto run = [](EVP_PKEY *k, bool encrypt, const Bytes &in) {
        // One path for both directions. The buffer has the 256 bytes of a 2048-bit key, and length
        // is set to what was really written: 256 after encrypting, 32 after decrypting. A step
        // that fails gives an empty result, which the size and content checks below then catch.
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(k, nullptr);
        Bytes out(256);
        size_t length = out.size();
        const bool ok = (encrypt ? EVP_PKEY_encrypt_init(context) : EVP_PKEY_decrypt_init(context)) == 1
                        && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1
                        && (encrypt ? EVP_PKEY_encrypt(context, out.data(), &length, in.data(), in.size())
                                    : EVP_PKEY_decrypt(context, out.data(), &length, in.data(), in.size())) == 1;
        EVP_PKEY_CTX_free(context);
        out.resize(ok ? length : 0);
        return out;
    };
    const Bytes plain(32, 0x5A);
    const Bytes cipher = run(key.pkey(), true, plain);
    EXPECT_EQ(cipher.size(), 256u);
    EXPECT_EQ(run(privateKey, false, cipher), plain);
    EVP_PKEY_free(privateKey);

    // 258 bytes are one short of the minimum. The message wraps the text of the inner exception,
    // so both parts are compared.
    try {
        (void)bytesToRsaPublicKey(Bytes(258, 1));
        FAIL();
    } catch (const GeneralException &e) {
        EXPECT_EQ(e.message(), "Failed to create RSA public key: Exception: Input bytes must be at least 259 bytes "
                               "(256 for modulus + 3 for exponent)");
    }
}

TEST(Helpers, DerToPemCutsBase64IntoLinesOf64)
{
    struct Case { std::size_t size; std::vector<std::size_t> lines; };
    // Base64 turns each 3 bytes, or part of them, into 4 characters. 48 bytes fill one line of 64
    // exactly and must not leave an empty line behind; 49 bytes give 68 characters, so 64 and 4.
    for (const Case &c : {Case{48, {64}}, Case{49, {64, 4}}, Case{1, {4}}, Case{96, {64, 64}}}) {
        SCOPED_TRACE(c.size);
        const std::string pem = derToPem(Bytes(c.size, 0xAB));
        std::vector<std::string> lines;
        std::size_t start = 0;
        // start moves past each line feed found, so it reaches the end of the text only if the
        // text ends with one.
        for (std::size_t end; (end = pem.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(pem.substr(start, end - start));
        EXPECT_EQ(start, pem.size()); // the last line ends with a line feed as well
        // The two extra lines are the BEGIN and END markers.
        ASSERT_EQ(lines.size(), c.lines.size() + 2);
        EXPECT_EQ(lines.front(), "-----BEGIN CERTIFICATE-----");
        EXPECT_EQ(lines.back(), "-----END CERTIFICATE-----");
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(lines[i + 1].size(), c.lines[i]);
    }
    EXPECT_EQ(derToPem({0x01, 0x02}), "-----BEGIN CERTIFICATE-----\nAQI=\n-----END CERTIFICATE-----\n");
}

TEST(Helpers, FormatDisplayDateKeepsTheValuesZone)
{
    ScopedTimeZone zone;
    // The fields are printed as the value holds them: 07:08:09 in UTC stays 07:08:09 and is not
    // converted to local time.
    EXPECT_EQ(formatDisplayDate(DateTime::parse("2024-03-05T07:08:09Z")), "05.03.2024. 07:08:09");
    EXPECT_EQ(formatDisplayDate(DateTime::parse("2024-12-31T23:00:00")), "31.12.2024. 23:00:00");
}

TEST(ErrorHandlerTest, TurnsFailuresIntoModelErrors)
{
    struct Case { std::exception_ptr error; ModelError expected; };
    // The first five types pass on their own text or code. The others, down to a thrown int that
    // is no std::exception at all, give one general message, so internal details such as "boom" do
    // not reach the model.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(GeneralException("Env is not initialized")), {"", {"Env is not initialized"}}},
        {std::make_exception_ptr(ProtocolException(ResponseCode::seCommunicationFailed)), {"", {"2220"}}},
        {std::make_exception_ptr(FormatException("Unexpected character", "{x")),
         {"", {"FormatException: Unexpected character: {x"}}},
        {std::make_exception_ptr(TimeoutException("no answer")), {"", {"TimeoutException: no answer"}}},
        {std::make_exception_ptr(ValidationException("The request is invalid.")), {"", {"The request is invalid."}}},
        {std::make_exception_ptr(StateError("boom")), {"", {"An unexpected error occurred"}}},
        {std::make_exception_ptr(ArgumentError("bad")), {"", {"An unexpected error occurred"}}},
        {std::make_exception_ptr(std::runtime_error("x")), {"", {"An unexpected error occurred"}}},
        {std::make_exception_ptr(42), {"", {"An unexpected error occurred"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ErrorHandler::exceptionToModelError(c.error), c.expected);

    try {
        (void)parseJson("{x");
    } catch (const std::exception &e) {
        const ModelError error = ErrorHandler::exceptionToModelError(e);
        ASSERT_EQ(error.errors.size(), 1u);
        // rfind with position 0 matches only at the start, so this compares the prefix and leaves
        // the rest of the parser's text open.
        EXPECT_EQ(error.errors[0].rfind("FormatException: ", 0), 0u);
    }

    EXPECT_EQ(ErrorHandler::responseCodeToModelError(ResponseCode::pinNotOK), (ModelError{"", {"2100"}}));
    // The optional second argument names the field the error belongs to; without it the name is
    // empty.
    EXPECT_EQ(ResponseCodeExtensions::toModelError(ResponseCode::fieldRequired, "pin"), (ModelError{"pin", {"2800"}}));
    EXPECT_EQ(ResponseCodeExtensions::toModelError(ResponseCode::allOK), (ModelError{"", {"0000"}}));
}

TEST(ErrorHandlerTest, LogsWithPlaceAndHexCommands)
{
    std::vector<std::pair<Logger::Level, std::string>> lines;
    Logger::setSink([&](Logger::Level level, std::string_view text) { lines.emplace_back(level, std::string(text)); });
    ErrorHandler::logError(GeneralException("no card"), "Initializer.init");
    ErrorHandler::logError(std::make_exception_ptr(ProtocolException(ResponseCode::pinNotOK)), "SecureElementService.verifyPin");
    HexExtensions::logCommand({0x00, 0xAB, 0x0F});
    // The sink holds a reference to lines, so it has to be replaced before that list goes out of
    // scope.
    Logger::setSink({});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (std::pair<Logger::Level, std::string>{Logger::Level::error, "[Initializer.init] Exception: no card"}));
    // A protocol failure is logged as its bare response code, without the "Exception: " prefix
    // seen above.
    EXPECT_EQ(lines[1].second, "[SecureElementService.verifyPin] 2100");
    // Each byte takes two upper-case digits, so 0x0F is written 0F.
    EXPECT_EQ(lines[2], (std::pair<Logger::Level, std::string>{Logger::Level::warning, "APDUCommand: 00 AB 0F"}));
}
