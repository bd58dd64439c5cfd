#include "models/esdc/gif_writer.h"

#include "models/exceptions/app_exception.h"

#include <array>

namespace korvena {

namespace {

constexpr int bitsPerPixel = 2; // the smallest LZW code size GIF allows
constexpr int clearCode = 1 << bitsPerPixel;
constexpr int endCode = clearCode + 1;
constexpr int firstFreeCode = endCode + 1;
constexpr int maxCode = 4095;
constexpr int noCode = 0;

std::size_t tableIndex(int prefix, int pixel)
{
    return static_cast<std::size_t>(prefix) * 2 + static_cast<std::size_t>(pixel);
}

void putWord(Bytes &out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

// LZW over two pixel values, packed into the 255-byte sub-blocks of the image data.
class Compressor
{
public:
    explicit Compressor(Bytes &out) : m_out(out) { clearTable(); }

    void emit(int code)
    {
        m_bits |= static_cast<std::uint32_t>(code) << m_bitCount;
        m_bitCount += m_codeSize;
        while (m_bitCount >= 8) {
            putByte(static_cast<std::uint8_t>(m_bits & 0xff));
            m_bits >>= 8;
            m_bitCount -= 8;
        }
        // The code size grows once the next code to hand out no longer fits.
        if (m_nextCode >= m_codeLimit)
            m_codeLimit = 1 << ++m_codeSize;
    }

    void flush()
    {
        while (m_bitCount > 0) {
            putByte(static_cast<std::uint8_t>(m_bits & 0xff));
            m_bits >>= 8;
            m_bitCount -= 8;
        }
        m_bitCount = 0;
        if (m_blockLength > 0)
            writeBlock();
        m_out.push_back(0); // the empty block that ends the image data
    }

    // By tableIndex: the code of the string prefix + pixel, or 0 (never a string's code) when new.
    [[nodiscard]] const std::uint16_t *table() const { return m_table.data(); }

    // After a new string has been seen: remembers it, or starts a fresh table once it is full.
    void learn(int prefix, std::uint8_t pixel)
    {
        if (m_nextCode >= maxCode) {
            emit(clearCode);
            m_nextCode = firstFreeCode;
            m_codeSize = bitsPerPixel + 1;
            m_codeLimit = 1 << m_codeSize;
            clearTable();
        } else {
            m_table[tableIndex(prefix, pixel)] = static_cast<std::uint16_t>(m_nextCode++);
        }
    }

private:

    void clearTable() { m_table.fill(noCode); }

    void putByte(std::uint8_t byte)
    {
        if (m_blockLength == 255)
            writeBlock();
        m_block[m_blockLength++] = byte;
    }

    void writeBlock()
    {
        m_out.push_back(static_cast<std::uint8_t>(m_blockLength));
        m_out.insert(m_out.end(), m_block.begin(), m_block.begin() + m_blockLength);
        m_blockLength = 0;
    }

    Bytes &m_out;
    std::array<std::uint16_t, (maxCode + 1) * 2> m_table{};
    std::array<std::uint8_t, 255> m_block{};
    int m_blockLength = 0;
    int m_nextCode = firstFreeCode;
    int m_codeSize = bitsPerPixel + 1;
    int m_codeLimit = 1 << (bitsPerPixel + 1);
    std::uint32_t m_bits = 0;
    int m_bitCount = 0;
};

} // namespace

Bytes writeBlackAndWhiteGif(int width, int height, const std::vector<std::uint8_t> &pixels)
{
    if (width <= 0 || height <= 0 || width > 0xffff || height > 0xffff
        || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw ArgumentError("A GIF picture needs 1 to 65535 pixels each way and one byte per pixel");

    Bytes out;
    out.reserve(pixels.size() / 16 + 64);
    // No extension blocks: the 87a version.
    for (const char c : {'G', 'I', 'F', '8', '7', 'a'})
        out.push_back(static_cast<std::uint8_t>(c));
    putWord(out, width);
    putWord(out, height);
    // A global table of two colours, one bit of colour resolution; background 0, no aspect ratio.
    for (const std::uint8_t byte : {0x80, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00})
        out.push_back(byte);
    out.push_back(',');
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, width);
    putWord(out, height);
    out.push_back(0x00); // no local table, not interlaced
    out.push_back(bitsPerPixel);

    Compressor lzw(out);
    lzw.emit(clearCode);
    const std::uint8_t *pixel = pixels.data();
    const std::uint8_t *const end = pixel + pixels.size();
    int current = *pixel++ & 1;
    while (pixel != end) {
        // The walk down the known strings is the hot loop; it ends at the first string not seen yet.
        const std::uint16_t *table = lzw.table();
        int next;
        while ((next = table[tableIndex(current, *pixel & 1)]) != noCode) {
            current = next;
            if (++pixel == end)
                break;
        }
        if (pixel == end)
            break;
        const std::uint8_t value = *pixel++ & 1;
        lzw.emit(current);
        lzw.learn(current, value);
        current = value;
    }
    lzw.emit(current);
    lzw.emit(endCode);
    lzw.flush();
    out.push_back(';');
    return out;
}

} // namespace korvena
