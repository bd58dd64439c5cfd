#include "models/esdc/gif_writer.h"

#include "models/exceptions/app_exception.h"

#include <algorithm>
#include <array>
#include <cstring>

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
    Compressor(Bytes &out, std::size_t expectedBytes) : m_out(out)
    {
        m_data.reserve(expectedBytes);
        clearTable();
    }

    void emit(int code)
    {
        m_bits |= static_cast<std::uint32_t>(code) << m_bitCount;
        m_bitCount += m_codeSize;
        while (m_bitCount >= 8) {
            m_data.push_back(static_cast<std::uint8_t>(m_bits & 0xff));
            m_bits >>= 8;
            m_bitCount -= 8;
        }
        // The code size grows once the next code to hand out no longer fits.
        if (m_nextCode >= m_codeLimit)
            m_codeLimit = 1 << ++m_codeSize;
    }

    // The rest of the bits, and the data cut into sub-blocks of at most 255 bytes.
    void flush()
    {
        while (m_bitCount > 0) {
            m_data.push_back(static_cast<std::uint8_t>(m_bits & 0xff));
            m_bits >>= 8;
            m_bitCount -= 8;
        }
        m_bitCount = 0;
        for (std::size_t at = 0; at < m_data.size(); at += 255) {
            const std::size_t length = std::min<std::size_t>(255, m_data.size() - at);
            m_out.push_back(static_cast<std::uint8_t>(length));
            m_out.insert(m_out.end(), m_data.begin() + static_cast<std::ptrdiff_t>(at),
                         m_data.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
        m_out.push_back(0); // the empty block that ends the image data
    }

    // By tableIndex: the code of the string prefix + pixel, or 0 (never a string's code) when new.
    [[nodiscard]] const std::uint16_t *table() const { return m_table.data(); }
    // By tableIndex: the code after four more of the same pixel, or 0 when not walked whole yet.
    [[nodiscard]] std::uint16_t *fours() { return m_fours.data(); }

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

    void clearTable()
    {
        m_table.fill(noCode);
        m_fours.fill(noCode);
    }

    Bytes &m_out;
    std::array<std::uint16_t, (maxCode + 1) * 2> m_table{};
    std::array<std::uint16_t, (maxCode + 1) * 2> m_fours{};
    Bytes m_data;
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

    Compressor lzw(out, pixels.size() / 16 + 64);
    lzw.emit(clearCode);
    const std::uint8_t *const begin = pixels.data();
    const std::uint8_t *const end = begin + pixels.size();
    const std::uint16_t *const table = lzw.table();
    std::uint16_t *const fours = lzw.fours();
    const std::uint8_t *pixel = begin;
    int current = *pixel++ & 1;
    for (;;) {
        // Down the known strings to the first pixel that makes a new one. This walk is the hot
        // loop: four equal pixels on a four-pixel boundary (a QR module) are taken in one step
        // once that path has been walked whole. Strings are only added until the table is
        // cleared, which forgets the remembered paths too, so a remembered path stays true.
        while (pixel != end) {
            if (end - pixel >= 4 && ((pixel - begin) & 3) == 0) {
                std::uint32_t group;
                std::memcpy(&group, pixel, sizeof group);
                group &= 0x01010101u;
                if (group == 0 || group == 0x01010101u) {
                    const int value = static_cast<int>(group & 1);
                    if (const std::uint16_t known = fours[tableIndex(current, value)]; known != noCode) {
                        current = known;
                        pixel += 4;
                        continue;
                    }
                    const int from = current;
                    int step = 0;
                    for (int next; step < 4 && (next = table[tableIndex(current, value)]) != noCode; ++step)
                        current = next;
                    pixel += step;
                    if (step < 4)
                        break;
                    fours[tableIndex(from, value)] = static_cast<std::uint16_t>(current);
                    continue;
                }
            }
            const int next = table[tableIndex(current, *pixel & 1)];
            if (next == noCode)
                break;
            current = next;
            ++pixel;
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
