// The plug-in's pieces on their own: byte texts, card commands, URL and answer parsing, framing,
// DigestInfo and the certificate's decompression.
#include "plugin/http_framing.h"
#include "plugin/http_response_parser.h"
#include "plugin/pki_commands.h"
#include "plugin/signing_context.h"
#include "plugin/smart_card_key.h"
#include "plugin/smart_card_ssl_client.h"

#include <gtest/gtest.h>

#include <openssl/obj_mac.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

using namespace pavise;

namespace {

// Counts up from start and wraps at 256, so range(258) ends in 0xff, 0x00, 0x01.
// Position-dependent bytes let a test see where a block was cut.
Bytes range(std::size_t n, std::uint8_t start = 0)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(start + i);
    return bytes;
}

// windowBits picks the container zlib writes: 15 gives a zlib stream, 31 a gzip one and -15 raw
// deflate without header or checksum. The output is sized by deflateBound, so one Z_FINISH call
// can end the stream, and total_out then trims the unused tail.
Bytes deflateWith(const Bytes &data, int windowBits)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&stream, data.size()) + 32);
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A file that cannot be opened yields empty bytes, so the caller asserts that there is something
// before using it.
Bytes testCertificate()
{
    std::ifstream in(std::string(KORVENA_TEST_PKI_DIR) + "/pki.der", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(CardBytes, hexTextAndStatusTests)
{
    EXPECT_EQ(BytesToHex({}, 64), "");
    EXPECT_EQ(BytesToHex({0x00, 0xab, 0x0f}, 64), "00 ab 0f");
    const std::string hundred = BytesToHex(range(100), 64);
    // The total is printed in hex: 100 bytes read as 64 and the 258 bytes further down as 102. The
    // last byte shown is 3f, the 64th.
    EXPECT_TRUE(hundred.ends_with(" 3f ... (64 bytes total)"));
    // 64 bytes take two digits each with 63 spaces between, 191 characters, and the suffix from
    // the space before the dots adds 21.
    EXPECT_EQ(hundred.size(), 64u * 3 - 1 + 21);
    // A limit of 0 means no limit, so all 258 bytes are written and no suffix follows.
    EXPECT_EQ(BytesToHex(range(258), 0).size(), 258u * 3 - 1);
    EXPECT_TRUE(BytesToHex(range(258), 64).ends_with(" ... (102 bytes total)"));
    // The third argument is the index from which bytes are masked. With 5, the four header bytes
    // and the length stay readable while the PIN digits become stars.
    EXPECT_EQ(BytesToHex({0x00, 0x20, 0x00, 0x80, 0x04, 0x31, 0x32, 0x33, 0x34}, 64, 5), "00 20 00 80 04 ** ** ** **");

    EXPECT_TRUE(IsSuccess({0x90, 0x00}));
    EXPECT_TRUE(ResponseData({0x90, 0x00}).empty());
    EXPECT_EQ(ResponseData({0x01, 0x90, 0x00}), Bytes{0x01});
    // A status word takes two bytes. A lone first byte that matches a known status must fail each
    // test instead of being read past its end.
    for (const Bytes &oneByte : {Bytes{0x90}, Bytes{0x61}, Bytes{0x6C}}) {
        EXPECT_FALSE(IsSuccess(oneByte));
        EXPECT_FALSE(HasMoreData(oneByte));
        EXPECT_FALSE(HasWrongLength(oneByte));
    }
    std::uint8_t sw2 = 0;
    // The second status byte comes back through the pointer: after 61 it says how much data is
    // waiting, after 6C which length to ask for. The calls above leave the pointer out, so it is
    // optional.
    EXPECT_TRUE(HasMoreData({0x61, 0x20}, &sw2));
    EXPECT_EQ(sw2, 0x20);
    EXPECT_TRUE(HasWrongLength({0x6C, 0x10}, &sw2));
    EXPECT_EQ(sw2, 0x10);
    EXPECT_EQ(BuildGetResponse(0x20), (Bytes{0x00, 0xC0, 0x00, 0x00, 0x20}));
}

TEST(CardBytes, readerErrorsWithoutACard)
{
    SmartCardReader reader;
    // Without a connection, failure shows as an empty answer plus LastError, not as an exception.
    EXPECT_TRUE(reader.Transmit({0x00, 0xA4, 0x04, 0x00}).empty());
    EXPECT_EQ(reader.LastError(), "Not connected to reader");
    EXPECT_TRUE(reader.SendChained({}).empty());

    struct Case { long code; const char *text; };
    // The code is written as eight lower-case hex digits. An explanation in brackets follows only
    // for codes the reader knows; the last case has none and ends after the number.
    for (const Case &c : std::vector<Case>{
             {0x8010002E, "SCardListReaders failed with error 0x8010002e (No readers available)"},
             {0x80100069, "SCardListReaders failed with error 0x80100069 (Card was removed)"},
             {0x8010001D, "SCardListReaders failed with error 0x8010001d (Smart Card service not running)"},
             {0x80100009, "SCardListReaders failed with error 0x80100009"},
         }) {
        reader.SetError("SCardListReaders", c.code);
        EXPECT_EQ(reader.LastError(), c.text);
    }
}

TEST(PkiCommands, buildersAndVersions)
{
    struct Case { std::string version; std::uint8_t tail1, tail2; };
    // From 3.1.1 upwards the applet's identifier ends in 00 09, below that in 02 01. Text that is
    // not three plain numbers, such as "3.1", an empty string or "v3.2.0", takes the older ending
    // too.
    for (const Case &c : std::vector<Case>{{"3.1.1", 0x00, 0x09}, {"3.2.0", 0x00, 0x09}, {"4.0.0", 0x00, 0x09},
                                           {"3.1.0", 0x02, 0x01}, {"3.0.5", 0x02, 0x01}, {"0.0.0", 0x02, 0x01},
                                           {"3.1", 0x02, 0x01}, {"", 0x02, 0x01}, {"v3.2.0", 0x02, 0x01}}) {
        SCOPED_TRACE(c.version);
        const Bytes select = BuildSelectPkiApplet(c.version);
        // Five bytes of command header and length, then the 0x0B = 11 bytes of the identifier,
        // make 16. Indexes 14 and 15 are therefore its last two bytes.
        ASSERT_EQ(select.size(), 16u);
        EXPECT_EQ(select[4], 0x0B);
        EXPECT_EQ(select[14], c.tail1);
        EXPECT_EQ(select[15], c.tail2);
    }
    // The version is three big-endian 32-bit numbers ahead of the status word. Missing numbers
    // count as 0, as in the next case. The third case shows that they are signed, ff ff ff ff
    // giving -1, and that a surplus byte after them is ignored.
    EXPECT_EQ(ParseSEVersion({0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0x90, 0x00}), "3.1.1");
    EXPECT_EQ(ParseSEVersion({0x90, 0x00}), "0.0.0");
    EXPECT_EQ(ParseSEVersion({0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2, 0, 0, 0, 3, 9, 0x90, 0x00}), "-1.2.3");

    EXPECT_EQ(BuildVerifyPin("1234"), (Bytes{0x00, 0x20, 0x00, 0x80, 0x04, 0x31, 0x32, 0x33, 0x34}));
    // The two variants are told apart here by the byte at index 7.
    EXPECT_EQ(BuildMseSet(false)[7], 0x57);
    EXPECT_EQ(BuildMseSet(true)[7], 0x17);
    EXPECT_EQ(BuildPsoCds({}), (Bytes{0x00, 0x2A, 0x9E, 0x9A, 0x00}));

    // One command carries at most 250 (0xFA) data bytes. Exactly 250 must still go out as a single
    // plain command, the same one BuildPsoCds makes.
    const auto one = BuildPsoCdsChain(range(250));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], BuildPsoCds(range(250)));
    EXPECT_EQ(one[0][4], 0xFA);
    const auto two = BuildPsoCdsChain(range(251));
    ASSERT_EQ(two.size(), 2u);
    // With 251 bytes the first command has class byte 0x10, announcing that more follows, and is 5
    // + 250 = 255 bytes long with no trailing length byte. The last has class 0x00, carries the
    // one remaining byte, whose value is 250, and ends in 00 to ask for the answer.
    EXPECT_EQ(Bytes(two[0].begin(), two[0].begin() + 5), (Bytes{0x10, 0x2A, 0x9E, 0x9A, 0xFA}));
    EXPECT_EQ(two[0].size(), 255u);
    EXPECT_EQ(two[1], (Bytes{0x00, 0x2A, 0x9E, 0x9A, 0x01, 250, 0x00}));
    // An exact multiple must not leave an empty command at the end: 500 bytes make two full
    // blocks, the second already being the closing one.
    const auto even = BuildPsoCdsChain(range(500));
    ASSERT_EQ(even.size(), 2u);
    EXPECT_EQ(even[1][0], 0x00);
    EXPECT_EQ(even[1][4], 0xFA);
    EXPECT_EQ(even[1].back(), 0x00);
    // No data gives no commands at all, whereas BuildPsoCds on its own turns an empty message into
    // a five-byte command.
    EXPECT_TRUE(BuildPsoCdsChain({}).empty());
}

TEST(SmartCardSslClient, urlParsing)
{
    SmartCardSslClient client;
    struct Case { std::string url; bool ok; std::string host; int port; std::string path; };
    // The scheme matches in either case and the host keeps its spelling. Without a port, 443 is
    // used, and without a path, "/"; query and fragment stay part of the path. A leading space, an
    // empty port, a port too large for an int or a line break in the path makes the whole URL
    // invalid.
    for (const Case &c : std::vector<Case>{
             {"https://api.example.test", true, "api.example.test", 443, "/"},
             {"https://host:8443/a/b?x=1&y=2#f", true, "host", 8443, "/a/b?x=1&y=2#f"},
             {"HTTPS://MixedCase.Test/P", true, "MixedCase.Test", 443, "/P"},
             {"http://plain.test/x", true, "plain.test", 443, "/x"},
             {"https://host:70000/", true, "host", 70000, "/"},
             {"https://host:/x", false, "", 0, ""},
             {"ftp://host/x", false, "", 0, ""},
             {" https://host/", false, "", 0, ""},
             {"https://host/a\r\nInjected: 1", false, "", 0, ""},
             {"https://host:99999999999/", false, "", 0, ""},
             // Far past what a recursive matcher's stack holds.
             {"https://host/" + std::string(200000, 'p'), true, "host", 443, "/" + std::string(200000, 'p')},
             {"https://" + std::string(200000, 'h'), true, std::string(200000, 'h'), 443, "/"},
         }) {
        // Cut to 80 characters, or a failure in the long cases would print 200000 of them.
        SCOPED_TRACE(c.url.substr(0, 80));
        std::string host, path;
        int port = 0;
        EXPECT_EQ(client.ParseUrlSimple(c.url, host, path, port), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(path, c.path);
        } else {
            // The outputs are not compared after a refusal; only the error text counts, and it
            // quotes the URL in full.
            EXPECT_EQ(client.LastError(), "Invalid URL format: " + c.url);
        }
    }
}

TEST(HttpResponseParser, answersIntoStatusHeadersAndBody)
{
    struct Case {
        std::string raw;
        int status;
        std::map<std::string, std::string> headers;
        std::string body;
    };
    // Leading blanks of a value are dropped, except where the value is nothing but blanks. A
    // repeated header keeps its last value and a line without a colon is skipped. An unreadable or
    // overflowing status gives 0. Only CRLF ends a line, so the answer with bare line feeds is
    // returned whole as body with status 0; where just the blank line is missing, everything after
    // the status line is the body. The last case passes its length of 22, since a plain literal
    // would stop at the zero byte.
    for (const Case &c : std::vector<Case>{
             {"HTTP/1.1 204 No Content\r\n\r\n", 204, {}, ""},
             {"HTTP/1.1 200 OK\r\nA: 1\r\nB:\t  two\r\n\r\n{\"x\":1}", 200, {{"A", "1"}, {"B", "two"}}, "{\"x\":1}"},
             {"HTTP/1.1 500 Oops\r\n\r\nfail", 500, {}, "fail"},
             {"HTTP/1.1 200 OK\r\nX: a\r\nX: b\r\nnocolon\r\n\r\n", 200, {{"X", "b"}}, ""},
             {"HTTP/1.1 200 OK\r\nBlank:  \t\r\n\r\n", 200, {{"Blank", "  \t"}}, ""},
             {"HTTP/1.1 200\r\n\r\nshort", 200, {}, "short"},
             {"HTTP/1.1\r\n\r\n", 0, {}, ""},
             {"HTTP/1.1 abc OK\r\n\r\n", 0, {}, ""},
             {"HTTP/1.1 99999999999 OK\r\n\r\n", 0, {}, ""},
             {"HTTP/1.1 +201 OK\r\n\r\n", 201, {}, ""},
             {"HTTP/1.1 200 OK\nA: 1\n\nbody", 0, {}, "HTTP/1.1 200 OK\nA: 1\n\nbody"},
             {"HTTP/1.1 302 Found\r\nLocation: /x\r\nrest", 302, {}, "Location: /x\r\nrest"},
             {std::string("HTTP/1.1 200 OK\r\n\r\na\0b", 22), 200, {}, std::string("a\0b", 3)},
         }) {
        SCOPED_TRACE(c.raw);
        const HttpResponseParts parts = ParseHttpResponse(c.raw);
        EXPECT_EQ(parts.statusCode, c.status);
        EXPECT_EQ(parts.headers, c.headers);
        EXPECT_EQ(parts.body, c.body);
    }
}

TEST(HttpFraming, lengthChunkedAndEndOfConnection)
{
    struct Case { std::string raw; bool head; bool complete; std::string decoded; };
    // Bytes past the stated length are cut off, and chunked coding wins over a Content-Length. Two
    // differing lengths, or none, leave the answer incomplete, so only the end of the connection
    // can finish it. A 204 and an answer to a HEAD request are whole once their headers are,
    // whatever length they state. In an unfinished chunk the partial data is left out of the
    // decoded text. Unlike ParseHttpResponse, framing also accepts bare line feeds.
    for (const Case &c : std::vector<Case>{
             {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", false, false, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"},
             {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcd", false, true, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"},
             {"HTTP/1.1 200 OK\r\ncontent-length:  0\r\n\r\n", false, true, "HTTP/1.1 200 OK\r\ncontent-length:  0\r\n\r\n"},
             {"HTTP/1.1 200 OK\nContent-Length: 2\n\nab", false, true, "HTTP/1.1 200 OK\nContent-Length: 2\n\nab"},
             {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n", false, true,
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nhello world"},
             {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\nT: 1\r\n\r\n", false, true,
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc"},
             {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false, false,
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
             {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false, false,
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
             {"HTTP/1.1 200 OK\r\n\r\nto the end", false, false, "HTTP/1.1 200 OK\r\n\r\nto the end"},
             {"HTTP/1.1 204 No Content\r\n\r\n", false, true, "HTTP/1.1 204 No Content\r\n\r\n"},
             {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, true, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
             {"HTTP/1.1 200 OK\r\nContent-Le", false, false, "HTTP/1.1 200 OK\r\nContent-Le"},
         }) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(HttpFraming::isComplete(c.raw, c.head), c.complete);
        EXPECT_EQ(HttpFraming::decode(c.raw, c.head), c.decoded);
        // Followed read by read, as the client reads: the same verdict once all has come.
        for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7)}) {
            // An HttpFraming follows one answer, so each run gets a fresh one. It is handed all
            // the text read so far, not just the new piece. The small piece sizes split line ends,
            // header names and chunk sizes at different places.
            HttpFraming framing(c.head);
            std::string read;
            bool complete = false;
            for (std::size_t at = 0; at < c.raw.size() && !complete; at += piece) {
                read.append(c.raw, at, piece);
                complete = framing.isComplete(read);
            }
            EXPECT_EQ(complete, c.complete) << "pieces of " << piece;
        }
    }

    // A large chunked answer read in the client's pieces is whole exactly with its last byte.
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk is 0x1000 = 4096 data bytes and takes 4104 with its size line and closing CRLF.
    // Reads of 4095 bytes therefore end at a shifting position within the chunks.
    for (int i = 0; i < 200; ++i)
        chunked += "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
    chunked += "0\r\n\r\n";
    HttpFraming framing(false);
    std::string read;
    std::size_t completeAt = 0;
    // A completeAt of 0 doubles as "not complete yet", which works because some text has been read
    // before the first check.
    for (std::size_t at = 0; at < chunked.size() && completeAt == 0; at += 4095) {
        read.append(chunked, at, 4095);
        if (framing.isComplete(read))
            completeAt = read.size();
    }
    EXPECT_EQ(completeAt, chunked.size());
    // Decoding keeps the headers with their blank line, hence the + 4, and the 200 * 4096 = 819200
    // data bytes, without size lines or the closing chunk.
    EXPECT_EQ(HttpFraming::decode(read, false).size(), chunked.find("\r\n\r\n") + 4 + 200 * 0x1000);
}

TEST(CardKey, digestInfo)
{
    const Bytes hash = range(64, 1);
    struct Case { int nid; unsigned int length; std::size_t size; };
    // The SHA-256, SHA-384 and SHA-512 prefixes are 19 bytes, so 32 becomes 51, and the SHA-1
    // prefix is 15, so 20 becomes 35. The MD5-SHA1 pair and SHA-224 come back as the bare hash.
    // The last case gives SHA-256 a hash of 20 bytes: 19 + 20 = 39.
    for (const Case &c : std::vector<Case>{{NID_sha256, 32, 51}, {NID_sha384, 48, 67}, {NID_sha512, 64, 83},
                                           {NID_sha1, 20, 35}, {NID_md5_sha1, 36, 36}, {NID_sha224, 28, 28},
                                           {NID_sha256, 20, 39}}) {
        SCOPED_TRACE(c.nid);
        const Bytes info = CreateDigestInfo(c.nid, hash.data(), c.length);
        ASSERT_EQ(info.size(), c.size);
        EXPECT_TRUE(std::equal(hash.begin(), hash.begin() + c.length, info.end() - c.length));
    }
    // The prefix keeps stating the standard length even for a short hash.
    EXPECT_EQ(CreateDigestInfo(NID_sha256, hash.data(), 20)[18], 0x20);
}

TEST(CardKey, signingOutsideATokenFetchTouchesNoCard)
{
    // The signing function takes its reader from this global, not from an argument. With none set
    // it must return 0, the failure value of an RSA signing callback, and leave its reason in
    // g_last_sign_error.
    g_current_reader = nullptr;
    const Bytes hash = range(32);
    unsigned char signature[256];
    unsigned int length = 0;
    EXPECT_EQ(smartcard_rsa_sign(NID_sha256, hash.data(), 32, signature, &length, nullptr), 0);
    EXPECT_EQ(g_last_sign_error, "Smart card reader not available for signing");
}

TEST(TokenFetch, certificateObjectToDer)
{
    SmartCardSslClient client;
    const Bytes der = testCertificate();
    ASSERT_FALSE(der.empty());
    auto object = [](const Bytes &payload) {
        // Tag, a two-byte BER length, the four-byte prefix, then the payload.
        Bytes o;
        o.reserve(9 + payload.size());
        // The two length bytes stay zero whatever the payload's size, so these cases also need the
        // parser to take everything after the header instead of trusting the stated length.
        o.assign({0x7F, 0x21, 0x82, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04});
        for (std::uint8_t b : payload)
            o.push_back(b);
        return o;
    };
    // An uncompressed certificate passes through unchanged. The next three wrap the same bytes as
    // zlib, gzip and raw deflate, and all must be recognised without being told which.
    EXPECT_EQ(client.ParseCertificateToDer(object(der)), der);
    EXPECT_EQ(client.ParseCertificateToDer(object(deflateWith(der, 15))), der);
    EXPECT_EQ(client.ParseCertificateToDer(object(deflateWith(der, 31))), der);
    EXPECT_EQ(client.ParseCertificateToDer(object(deflateWith(der, -15))), der);

    // These three bytes inflate without error but are no certificate, so the result is checked
    // after inflating. Called through ParseCertificateToDer, the same failure is reported with the
    // more general text below.
    EXPECT_TRUE(client.DecompressCertificate(deflateWith(Bytes{0x01, 0x02, 0x03}, 15)).empty());
    EXPECT_EQ(client.LastError(), "Decompressed data does not appear to be a DER certificate");
    EXPECT_TRUE(client.ParseCertificateToDer(object(deflateWith(Bytes{0x01, 0x02, 0x03}, 15))).empty());
    EXPECT_EQ(client.LastError(), "Failed to decompress certificate");
    EXPECT_TRUE(client.DecompressCertificate(Bytes{0xff, 0xff, 0xff, 0xff}).empty());
    EXPECT_TRUE(client.LastError().starts_with("inflate failed with error "));

    // Here the length takes one byte, and the four bytes after it are just the prefix, leaving no
    // payload. The two cases after it stop at the tag and right after the length, so they already
    // fail at the header.
    EXPECT_TRUE(client.ParseCertificateToDer({0x7F, 0x21, 0x04, 1, 2, 3, 4}).empty());
    EXPECT_EQ(client.LastError(), "Certificate data too short");
    EXPECT_TRUE(client.ParseCertificateToDer({0x7F, 0x21}).empty());
    EXPECT_EQ(client.LastError(), "Failed to remove TLV header from certificate");
    EXPECT_TRUE(client.ParseCertificateToDer({0x7F, 0x21, 0x82, 0x01, 0x00}).empty());
    EXPECT_EQ(client.LastError(), "Failed to remove TLV header from certificate");

    // The body starts after the first blank line, with CRLF or bare line feeds. Text without one
    // is returned whole.
    EXPECT_EQ(SmartCardSslClient::ExtractHttpBody("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), "body");
    EXPECT_EQ(SmartCardSslClient::ExtractHttpBody("HTTP/1.1 200 OK\nA: b\n\nbody"), "body");
    EXPECT_EQ(SmartCardSslClient::ExtractHttpBody("no head"), "no head");
}
