/*
 * Checks that StandardMethodCodec turns values, method calls and replies into bytes and back
 * without loss, and refuses bytes that do not form one complete value. The tests go from a round
 * trip of nested values, through the call and reply envelopes, to damaged input. The decoders take
 * a pointer and a length and return something that tests false on failure, so each result is
 * asserted before it is dereferenced.
 */
#include "host/standard_method_codec.h"

#include <gtest/gtest.h>

#include <limits>

using namespace korvena::host;

TEST(StandardMethodCodec, valuesSurviveTheRoundTrip)
{
    // Holds cases that are easy to lose: a key that is an integer instead of text, integers at
    // their limits, an empty text and an empty map. The explicit length 3 keeps the zero byte
    // inside the text; without it the string would end after the a.
    const CodecValue nested(CodecMap{
        {"text", "grüß dich"},
        {CodecValue(std::int32_t(5)), CodecValue(CodecList{CodecValue(), CodecValue(true), CodecValue(false)})},
        {"min32", CodecValue(std::numeric_limits<std::int32_t>::min())},
        {"max64", CodecValue(std::numeric_limits<std::int64_t>::max())},
        {"double", CodecValue(-0.1)},
        {"empty", CodecValue(std::string())},
        {"zero", CodecValue(std::string("a\0b", 3))},
        {"map", CodecValue(CodecMap{})},
    });
    const ByteBuffer bytes = StandardMethodCodec::encodeValue(nested);
    const auto decoded = StandardMethodCodec::decodeValue(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, nested);
    // 32- and 64-bit integers stay different types.
    EXPECT_TRUE(decoded->find("min32")->toInt32());
    EXPECT_TRUE(decoded->find("max64")->toInt64());
}

TEST(StandardMethodCodec, envelopes)
{
    const ByteBuffer call = StandardMethodCodec::encodeMethodCall({"fetchToken", CodecValue(CodecMap{{"pin", "1234"}})});
    const auto decodedCall = StandardMethodCodec::decodeMethodCall(call.data(), call.size());
    ASSERT_TRUE(decodedCall);
    EXPECT_EQ(decodedCall->method, "fetchToken");
    EXPECT_EQ(*decodedCall->arguments.find("pin")->toString(), "1234");

    const ByteBuffer ok = StandardMethodCodec::encodeSuccessEnvelope(CodecValue("body"));
    auto reply = StandardMethodCodec::decodeEnvelope(ok.data(), ok.size());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReplyMessage::Kind::success);
    EXPECT_EQ(*reply->value.toString(), "body");

    const ByteBuffer error = StandardMethodCodec::encodeErrorEnvelope("NETWORK_ERROR", "down", CodecValue());
    reply = StandardMethodCodec::decodeEnvelope(error.data(), error.size());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReplyMessage::Kind::error);
    EXPECT_EQ(reply->code, "NETWORK_ERROR");
    EXPECT_EQ(reply->message, "down");
    EXPECT_TRUE(reply->details.isNull());

    // No bytes at all is itself a reply, notImplemented, whereas decodeValue below refuses an
    // empty buffer.
    reply = StandardMethodCodec::decodeEnvelope(nullptr, 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReplyMessage::Kind::notImplemented);
}

TEST(StandardMethodCodec, malformedInputIsRefused)
{
    const ByteBuffer good = StandardMethodCodec::encodeValue(
        CodecValue(CodecList{CodecValue("abc"), CodecValue(std::int64_t(1)), CodecValue(2.5)}));
    // Every truncation fails cleanly, and so do trailing bytes.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(StandardMethodCodec::decodeValue(good.data(), n)) << n;
    ByteBuffer longer = good;
    longer.push_back(0);
    EXPECT_FALSE(StandardMethodCodec::decodeValue(longer.data(), longer.size()));

    // Each of these inputs is given to both decoders, so a count or length far beyond the few
    // bytes present has to be refused by either.
    struct Case { const char *name; ByteBuffer bytes; };
    for (const Case &c : std::vector<Case>{
             {"unknown tag", {99}},
             {"huge list count", {7, 0xff, 0xff, 0xff, 0xff}},
             {"huge text length", {6, 0xff, 0xff, 0xff, 0x7f, 'a'}},
             {"call name not text", {3, 1, 0, 0, 0, 0}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(StandardMethodCodec::decodeValue(c.bytes.data(), c.bytes.size()));
        EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(c.bytes.data(), c.bytes.size()));
    }
    // Nesting deeper than any real message is refused instead of recursing without end.
    ByteBuffer deep;
    // Each five-byte group opens one more list with a single element, so the 100,000 rounds and
    // the closing byte give 500,001 bytes.
    for (int i = 0; i < 100000; ++i)
        deep.insert(deep.end(), {7, 1, 0, 0, 0});
    deep.push_back(0);
    EXPECT_FALSE(StandardMethodCodec::decodeValue(deep.data(), deep.size()));
}
