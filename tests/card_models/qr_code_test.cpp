/*
 * Checks the QR code made from a URL, from the size limits to a full read-back. qrCodeGif gives
 * the GIF bytes, while generateQRCodeBytes is awaited and gives a GIF as base64 text; a text of
 * nine characters yields nothing from either. GifImage decodes the picture, checkQrPicture tests
 * its pixels, and decodeWithZbar has the external zbarimg program read it, so that program must be
 * installed for the read-back test to pass.
 */
#include "card_models/gif_image.h"
#include "models/esdc/qr_code.h"
#include "utils/base64.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvena;
using namespace korvena::InvoiceResultBuilderMethods;
using korvena::test::GifImage;

namespace {

// Checks the picture rules and returns the module count.
int checkQrPicture(const GifImage &image)
{
    EXPECT_EQ(image.width, image.height);
    EXPECT_EQ(image.width % 4, 0);
    const int modules = image.width / 4;
    // Version v of a QR code has 17 + 4v modules a side: 21, 25, 29 and so on.
    EXPECT_EQ((modules - 17) % 4, 0) << "not a QR module count: " << modules;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Returns at the first bad pixel, so a wrong picture gives one message and not
            // thousands.
            if (!image.isBlack(x, y) && !image.isWhite(x, y)) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is neither black nor white";
                return modules;
            }
            // each module is one 4 x 4 square
            if (image.isBlack(x, y) != image.isBlack(x - x % 4, y - y % 4)) {
                ADD_FAILURE() << "module at " << x / 4 << "," << y / 4 << " is not uniform";
                return modules;
            }
        }
    }
    return modules;
}

// Reads the code with a real decoder; the empty text when it reads nothing.
std::string decodeWithZbar(const GifImage &image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.pgm"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The picture begins at the finder pattern with no margin, and a decoder needs a light border
    // around the code.
    const Bytes pgm = image.toPgmWithBorder(16);
    file.write(reinterpret_cast<const char *>(pgm.data()), static_cast<qint64>(pgm.size()));
    // Flushes the buffered bytes to disk before the other program opens the file.
    file.close();
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    // Also false when zbarimg could not be started. The empty text then fails the comparison, as
    // no tested URL is empty.
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return {};
    std::string text = zbar.readAllStandardOutput().toStdString();
    // zbarimg ends its output with a line break that is not part of the code.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

TEST(QrCode, ShortUrlsGiveNoImage)
{
    EXPECT_FALSE(qrCodeGif("").has_value());
    EXPECT_FALSE(qrCodeGif("123456789").has_value());
    EXPECT_FALSE(QCoro::waitFor(generateQRCodeBytes("https://x")).has_value());
    // beyond what version 40 holds at level L in byte mode (2953 bytes)
    EXPECT_TRUE(qrCodeGif(std::string(2953, 'a')).has_value());
    EXPECT_FALSE(qrCodeGif(std::string(2954, 'a')).has_value());
}

TEST(QrCode, SizeFollowsTheSmallestVersion)
{
    struct Case { std::string url; int modules; };
    // At level L in byte mode versions 1, 2 and 3 hold 17, 32 and 53 bytes, so 18 letters need
    // version 2 and 40 need version 3. Lower-case letters rule out the denser alphanumeric mode.
    for (const Case &c : std::vector<Case>{
             {"1234567890", 21},                 // version 1
             {std::string(17, 'a'), 21},          // version 1-L holds 17 bytes
             {std::string(18, 'a'), 25},          // version 2
             {std::string(40, 'a'), 29},          // version 3
         }) {
        SCOPED_TRACE(c.url);
        const std::optional<Bytes> gif = qrCodeGif(c.url);
        ASSERT_TRUE(gif.has_value());
        const std::optional<GifImage> image = GifImage::decode(*gif);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(checkQrPicture(*image), c.modules);
        EXPECT_EQ(image->width, 4 * c.modules);
        EXPECT_TRUE(image->isBlack(0, 0) && image->isBlack(3, 3));    // the finder pattern's corner
        EXPECT_TRUE(image->isWhite(4, 4));                             // inside the finder's black ring
    }
}

TEST(QrCode, ImageReadsBackAsTheUrl)
{
    std::string longUrl = "https://verify.test.example/v/?vl=";
    // Adds pieces until the text has at least 1100 characters, which takes a far larger version
    // than the short URLs.
    for (int i = 0; longUrl.size() < 1100; ++i)
        longUrl += "A3%2Bz9%2F" + std::to_string(i);
    for (const std::string &url : {std::string("1234567890"), std::string("https://verify.test.example/v/?vl=AbC%3D"), longUrl}) {
        SCOPED_TRACE(url.size());
        const std::optional<std::string> base64 = QCoro::waitFor(generateQRCodeBytes(url));
        ASSERT_TRUE(base64.has_value());
        const std::optional<Bytes> gif = base64Decode(*base64);
        ASSERT_TRUE(gif.has_value());
        EXPECT_EQ(std::string(gif->begin(), gif->begin() + 3), "GIF");
        const std::optional<GifImage> image = GifImage::decode(*gif);
        ASSERT_TRUE(image.has_value());
        checkQrPicture(*image);
        EXPECT_EQ(decodeWithZbar(*image), url);
    }
}
