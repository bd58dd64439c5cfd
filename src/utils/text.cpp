/*
 * Measures, maps, trims and shortens UTF-8 text. The functions share no state and leave their
 * input unchanged. Case mapping goes through QString only when a byte outside ASCII occurs, while
 * trimming and prefix cutting work on bytes, the latter relying on UTF-8 continuation bytes having
 * the form 10xxxxxx.
 */
#include "utils/text.h"

#include <QString>

#include <algorithm>

namespace korvena {

std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // Continuation bytes add nothing: an ASCII letter, a two-byte and a four-byte character, 7
        // bytes in all, give 1 + 1 + 2 = 4.
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1; // a lead byte of a four-byte sequence is a surrogate pair
    }
    return units;
}

namespace {
bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
} // namespace

std::string toLower(std::string_view text)
{
    if (!isAscii(text))
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return out;
}

std::string toUpper(std::string_view text)
{
    if (!isAscii(text))
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper().toStdString();
    // Pure ASCII keeps its length, so it can be mapped in place; Unicode mapping may lengthen a
    // text, as ß becomes SS.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    return out;
}

std::string trim(std::string_view text)
{
    // Blank and 0x09 to 0x0D only; a no-break space stays.
    const auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string textPrefix(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    // The text is longer than limit here, so text[end] exists. With limit 200 and a three-byte
    // character starting at 199, the cut moves back to 199.
    std::size_t end = limit;
    // Back to the start of the character the limit falls in.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string logSafeText(std::string_view text, qsizetype maxCharacters)
{
    QString safe = QString::fromUtf8(text.data(), qsizetype(text.size()));
    for (QChar &c : safe) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    }
    if (safe.size() > maxCharacters)
        safe = safe.left(maxCharacters) + QStringLiteral("...");
    return safe.toStdString();
}

} // namespace korvena
