/*
 * Turns CodecValue trees into tagged bytes and back, and frames method calls and replies with
 * them. The encoding side appends to one buffer through the recursive write(); the decoding side
 * moves one Reader cursor over the caller's bytes. Calls are a name followed by arguments, while
 * replies start with one envelope byte that selects what follows. Each decoder insists that the
 * input is used up exactly, so leftover bytes reject the whole message.
 */
#include "host/standard_method_codec.h"

#include <bit>
#include <cstring>
#include <limits>

namespace korvena::host {

namespace {

// These numbers go into the encoded bytes and are shared by write() and Reader::value(). Changing
// one makes bytes encoded with the old number unreadable or gives them another type.
enum Tag : std::uint8_t {
    tagNull = 0,
    tagFalse = 1,
    tagTrue = 2,
    tagInt32 = 3,
    tagInt64 = 4,
    tagDouble = 5,
    tagString = 6,
    tagList = 7,
    tagMap = 8,
};

enum Envelope : std::uint8_t { envelopeSuccess = 0, envelopeError = 1 };

// Deep nesting from a hostile peer must not exhaust the stack.
constexpr int maxDepth = 64;

// Emits the low byte first by shifting: 0x0102 with bytes = 4 becomes 02 01 00 00. Reader::uint()
// is the exact inverse, so the two must keep the same order and widths.
void putUInt(ByteBuffer &out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putLength(ByteBuffer &out, std::size_t length)
{
    putUInt(out, static_cast<std::uint32_t>(length), 4);
}

// std::visit picks the overload for the stored alternative. Lists and maps call write() again for
// their contents, so nested values land in the buffer depth first, directly after their
// container's tag and count.
void write(ByteBuffer &out, const CodecValue &value)
{
    struct Visitor
    {
        ByteBuffer &out;
        void operator()(std::monostate) const { out.push_back(tagNull); }
        void operator()(bool v) const { out.push_back(v ? tagTrue : tagFalse); }
        void operator()(std::int32_t v) const
        {
            out.push_back(tagInt32);
            // The bit pattern is kept, not the magnitude: -2 goes out as FE FF FF FF and the
            // reader's casts turn it back into -2.
            putUInt(out, static_cast<std::uint32_t>(v), 4);
        }
        void operator()(std::int64_t v) const
        {
            out.push_back(tagInt64);
            putUInt(out, static_cast<std::uint64_t>(v), 8);
        }
        void operator()(double v) const
        {
            out.push_back(tagDouble);
            putUInt(out, std::bit_cast<std::uint64_t>(v), 8);
        }
        void operator()(const std::string &v) const
        {
            out.push_back(tagString);
            putLength(out, v.size());
            out.insert(out.end(), v.begin(), v.end());
        }
        void operator()(const CodecList &v) const
        {
            out.push_back(tagList);
            putLength(out, v.size());
            for (const CodecValue &item : v)
                write(out, item);
        }
        void operator()(const CodecMap &v) const
        {
            out.push_back(tagMap);
            // The length counts pairs, not values: a map of two entries writes 2 and then four
            // values, key before item.
            putLength(out, v.size());
            for (const auto &[key, item] : v) {
                write(out, key);
                write(out, item);
            }
        }
    };
    std::visit(Visitor{out}, value.variant());
}

// Cursor over bytes it doesn't own, so they must outlive it. The rule m_pos <= m_size holds
// throughout, because every read checks the remainder before moving; that is why m_size - m_pos
// can't wrap around.
class Reader
{
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    [[nodiscard]] bool atEnd() const { return m_pos == m_size; }

    bool byte(std::uint8_t &out)
    {
        if (m_pos >= m_size)
            return false;
        out = m_data[m_pos++];
        return true;
    }

    // A short input fails before anything moves, leaving both the cursor and out as they were.
    // Widths above 8 would shift past the 64-bit result.
    bool uint(std::uint64_t &out, int bytes)
    {
        if (m_size - m_pos < static_cast<std::size_t>(bytes))
            return false;
        out = 0;
        for (int i = 0; i < bytes; ++i)
            out |= static_cast<std::uint64_t>(m_data[m_pos++]) << (8 * i);
        return true;
    }

    // Reads one complete value, recursing for the contents of lists and maps. Containers are built
    // in locals and moved into out only when whole, so a failure deep inside leaves the caller's
    // out unassigned. The cursor isn't rewound, so a failed Reader must be given up.
    bool value(CodecValue &out, int depth = 0)
    {
        std::uint8_t tag = 0;
        // The outermost value has depth 0, so values at depth 64 are still read and those at 65
        // fail before their tag is consumed.
        if (depth > maxDepth || !byte(tag))
            return false;
        std::uint64_t n = 0;
        switch (tag) {
        case tagNull:
            out = CodecValue();
            return true;
        case tagFalse:
        case tagTrue:
            out = CodecValue(tag == tagTrue);
            return true;
        case tagInt32:
            if (!uint(n, 4))
                return false;
            out = CodecValue(static_cast<std::int32_t>(static_cast<std::uint32_t>(n)));
            return true;
        case tagInt64:
            if (!uint(n, 8))
                return false;
            out = CodecValue(static_cast<std::int64_t>(n));
            return true;
        case tagDouble:
            if (!uint(n, 8))
                return false;
            out = CodecValue(std::bit_cast<double>(n));
            return true;
        case tagString:
            // The length is compared with the remaining bytes before the string is built, since
            // the constructor would otherwise read past the buffer. Zero bytes inside the text
            // survive because the length, not a terminator, ends it.
            if (!uint(n, 4) || m_size - m_pos < n)
                return false;
            out = CodecValue(std::string(reinterpret_cast<const char *>(m_data + m_pos), n));
            m_pos += n;
            return true;
        case tagList: {
            // Every element takes at least one byte: a count beyond the rest is a lie.
            if (!uint(n, 4) || n > m_size - m_pos)
                return false;
            CodecList list;
            // The check above also limits this allocation: a count of a million with ten bytes
            // left fails before reserve() sees it.
            list.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) {
                CodecValue item;
                if (!value(item, depth + 1))
                    return false;
                list.push_back(std::move(item));
            }
            out = CodecValue(std::move(list));
            return true;
        }
        case tagMap: {
            // A pair needs at least two bytes, one tag for each half. With five bytes left, at
            // most two pairs are accepted.
            if (!uint(n, 4) || n > (m_size - m_pos) / 2)
                return false;
            CodecMap map;
            map.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) {
                CodecValue key;
                CodecValue item;
                // The short circuit keeps the order of write(): key first, then item. Keys may be
                // of any type, and nothing here compares them, so duplicates are passed on.
                if (!value(key, depth + 1) || !value(item, depth + 1))
                    return false;
                map.emplace_back(std::move(key), std::move(item));
            }
            out = CodecValue(std::move(map));
            return true;
        }
        default:
            return false;
        }
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace

ByteBuffer StandardMethodCodec::encodeValue(const CodecValue &value)
{
    ByteBuffer out;
    write(out, value);
    return out;
}

std::optional<CodecValue> StandardMethodCodec::decodeValue(const std::uint8_t *data, std::size_t size)
{
    Reader reader(data, size);
    CodecValue value;
    // The bytes 01 00 fail here: the first is a whole value (false), but one byte is left over.
    if (!reader.value(value) || !reader.atEnd())
        return std::nullopt;
    return value;
}

ByteBuffer StandardMethodCodec::encodeMethodCall(const MethodCallMessage &call)
{
    ByteBuffer out;
    // Wrapping the name as a CodecValue gives it a tag and a length, which decodeMethodCall needs
    // to find where the arguments start.
    write(out, CodecValue(call.method));
    write(out, call.arguments);
    return out;
}

std::optional<MethodCallMessage> StandardMethodCodec::decodeMethodCall(const std::uint8_t *data, std::size_t size)
{
    Reader reader(data, size);
    CodecValue name;
    MethodCallMessage call;
    // The order of the tests matters: the name must be read and be a text before the arguments are
    // read from the bytes behind it.
    if (!reader.value(name) || !name.toString() || !reader.value(call.arguments) || !reader.atEnd())
        return std::nullopt;
    call.method = *name.toString();
    return call;
}

ByteBuffer StandardMethodCodec::encodeSuccessEnvelope(const CodecValue &value)
{
    // Braces make a one-element buffer holding the envelope byte. Parentheses would take the
    // number as a size, here giving an empty buffer.
    ByteBuffer out{envelopeSuccess};
    write(out, value);
    return out;
}

ByteBuffer StandardMethodCodec::encodeErrorEnvelope(const std::string &code, const std::string &message,
                                                    const CodecValue &details)
{
    ByteBuffer out{envelopeError};
    write(out, CodecValue(code));
    write(out, CodecValue(message));
    write(out, details);
    return out;
}

std::optional<MethodReplyMessage> StandardMethodCodec::decodeEnvelope(const std::uint8_t *data, std::size_t size)
{
    MethodReplyMessage reply;
    // The reply is still in its default state here, whose kind is notImplemented. Returning it
    // keeps this case apart from nullopt, which stands for malformed bytes.
    if (size == 0)
        return reply;
    Reader reader(data, size);
    std::uint8_t kind = 0;
    // The result needs no check, as size is known to be at least 1.
    reader.byte(kind);
    if (kind == envelopeSuccess) {
        reply.kind = MethodReplyMessage::Kind::success;
        if (!reader.value(reply.value) || !reader.atEnd())
            return std::nullopt;
        return reply;
    }
    if (kind != envelopeError)
        return std::nullopt;
    reply.kind = MethodReplyMessage::Kind::error;
    CodecValue code;
    CodecValue message;
    // The code must be a text, but the message may also be null, which is why its type is tested
    // separately below. Details may be any value.
    if (!reader.value(code) || !code.toString() || !reader.value(message) || !reader.value(reply.details)
        || !reader.atEnd())
        return std::nullopt;
    reply.code = *code.toString();
    if (const std::string *text = message.toString())
        reply.message = *text;
    else if (!message.isNull())
        return std::nullopt;
    return reply;
}

} // namespace korvena::host
