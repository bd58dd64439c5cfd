/*
 * Finds the end of an HTTP answer and unpacks chunked bodies. frame() reads the head and settles
 * how the body is delimited; isComplete() calls it once the blank line has arrived, keeps the
 * result and then only tests the length or walks new chunks. The saved offsets point into the
 * answer, so an instance must be given the same text each time, only grown at the end. decode()
 * shares none of that state and works on the text from its start.
 */
#include "plugin/http_framing.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace pavise {

namespace {

std::string lower(std::string text)
{
    // Changes ASCII letters only, whatever the locale, so header names compare the same
    // everywhere.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The end of the line that starts at pos (index of its LF), accepting LF alone as many servers do.
std::size_t lineEnd(const std::string &text, std::size_t pos)
{
    return text.find('\n', pos);
}

} // namespace

// Gives nullopt while no blank line has come. A frame with neither chunked nor contentLength set
// means that the body runs until the connection ends.
std::optional<HttpFraming::Frame> HttpFraming::frame(const std::string &answer, bool headRequest)
{
    const std::size_t crlf = answer.find("\r\n\r\n");
    const std::size_t lf = answer.find("\n\n");
    std::size_t headerEnd = std::string::npos;
    std::size_t bodyStart = 0;
    // The earlier blank line wins. A body may contain the other form, and taking that one would
    // count body bytes as head.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
        headerEnd = crlf;
        bodyStart = crlf + 4;
    } else if (lf != std::string::npos) {
        headerEnd = lf;
        bodyStart = lf + 2;
    } else {
        return std::nullopt;
    }

    Frame f;
    f.bodyStart = bodyStart;
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < headerEnd;) {
        std::size_t end = lineEnd(answer, pos);
        // With CRLF, headerEnd is the index of the CR, so the LF found for the last line lies one
        // past it and is cut back. Earlier lines keep their trailing CR, which trimmed() removes
        // later.
        if (end == std::string::npos || end > headerEnd)
            end = headerEnd;
        lines.push_back(answer.substr(pos, end - pos));
        pos = end + 1;
    }
    if (lines.empty())
        return f;

    int status = 0;
    const std::string &statusLine = lines.front();
    if (const auto space = statusLine.find(' '); space != std::string::npos)
        std::from_chars(statusLine.data() + space + 1, statusLine.data() + statusLine.size(), status);
    // These answers have no body, whatever their headers say, so a length of 0 makes them complete
    // at the blank line. A Content-Length in the answer to a HEAD request would otherwise leave
    // the caller waiting for bytes that never come.
    if (headRequest || (status >= 100 && status < 200) || status == 204 || status == 304) {
        f.contentLength = 0;
        return f;
    }

    std::optional<std::size_t> length;
    bool conflicting = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = lower(trimmed(lines[i].substr(0, colon)));
        const std::string value = lower(trimmed(lines[i].substr(colon + 1)));
        if (name == "transfer-encoding") {
            // Only the last coding listed decides: "gzip, chunked" ends by chunks, "chunked, gzip"
            // does not.
            const auto last = value.rfind(',');
            f.chunked = trimmed(last == std::string::npos ? value : value.substr(last + 1)) == "chunked";
        } else if (name == "content-length") {
            std::size_t n = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // The whole value must be a number that fits size_t. Repeating the same length is
            // accepted; 5 followed by 7, or a value such as "5, 5", counts as conflicting.
            if (ec != std::errc() || end != value.data() + value.size() || (length && *length != n))
                conflicting = true;
            else
                length = n;
        }
    }
    // Chunked wins over a length; a contradictory length leaves the end of the connection to decide.
    if (!f.chunked && !conflicting)
        f.contentLength = length;
    return f;
}

// Walks the chunks from start and returns how many bytes they occupy, trailer included. For
// "4\r\nWiki\r\n0\r\n\r\n" it appends "Wiki" and returns 14. Chunks are appended as they are
// found, so after nullopt out still holds those that came before the failure.
std::optional<std::size_t> HttpFraming::decodeChunked(const std::string &answer, std::size_t start, std::string *out)
{
    std::size_t pos = start;
    for (;;) {
        const std::size_t end = lineEnd(answer, pos);
        if (end == std::string::npos)
            return std::nullopt;
        std::string sizeText = trimmed(answer.substr(pos, end - pos));
        // Anything behind a semicolon is a chunk extension and is dropped: "1a;x=y" gives
        // hexadecimal 1a, a size of 26.
        if (const auto semicolon = sizeText.find(';'); semicolon != std::string::npos)
            sizeText = trimmed(sizeText.substr(0, semicolon));
        std::size_t size = 0;
        auto [p, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
        if (ec != std::errc() || p != sizeText.data() + sizeText.size())
            return std::nullopt;
        pos = end + 1;
        if (size == 0) {
            // Trailer fields up to an empty line.
            for (;;) {
                const std::size_t trailerEnd = lineEnd(answer, pos);
                if (trailerEnd == std::string::npos)
                    return std::nullopt;
                const bool empty = trimmed(answer.substr(pos, trailerEnd - pos)).empty();
                pos = trailerEnd + 1;
                if (empty)
                    return pos - start;
            }
        }
        // Compared by subtraction because pos + size could overflow with a huge chunk size; pos
        // never exceeds answer.size() here.
        if (answer.size() - pos < size)
            return std::nullopt;
        if (out)
            out->append(answer, pos, size);
        pos += size;
        const std::size_t dataEnd = lineEnd(answer, pos);
        if (dataEnd == std::string::npos)
            return std::nullopt;
        pos = dataEnd + 1;
    }
}

bool HttpFraming::isComplete(const std::string &answer, bool headRequest)
{
    return HttpFraming(headRequest).isComplete(answer);
}

bool HttpFraming::isComplete(const std::string &answer)
{
    if (!m_frame) {
        // Only the new bytes, with the three before them that could start the blank line.
        const std::size_t from = m_scanned > 3 ? m_scanned - 3 : 0;
        m_scanned = answer.size();
        if (answer.find("\n\n", from) == std::string::npos && answer.find("\r\n\r\n", from) == std::string::npos)
            return false;
        // Kept for the rest of the answer, so the head is parsed once and later calls go straight
        // to the body.
        m_frame = frame(answer, m_headRequest);
        if (!m_frame)
            return false;
        m_chunkPos = m_frame->bodyStart;
    }
    if (m_frame->chunked)
        return chunksComplete(answer);
    // bodyStart can't exceed the size, since the blank line was found in this text and the text
    // only grows.
    if (m_frame->contentLength)
        return answer.size() - m_frame->bodyStart >= *m_frame->contentLength;
    return false;
}

// Resumes at m_chunkPos, which moves only past whole chunks and whole trailer lines. If a size
// line says 10 and five data bytes are there, the position stays at the size line and the next
// call tries again.
bool HttpFraming::chunksComplete(const std::string &answer)
{
    while (!m_broken) {
        const std::size_t end = lineEnd(answer, m_chunkPos);
        if (end == std::string::npos)
            return false;
        if (m_inTrailer) {
            const bool empty = trimmed(answer.substr(m_chunkPos, end - m_chunkPos)).empty();
            m_chunkPos = end + 1;
            if (empty)
                return true;
            continue;
        }
        std::string sizeText = trimmed(answer.substr(m_chunkPos, end - m_chunkPos));
        if (const auto semicolon = sizeText.find(';'); semicolon != std::string::npos)
            sizeText = trimmed(sizeText.substr(0, semicolon));
        std::size_t size = 0;
        auto [p, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
        if (ec != std::errc() || p != sizeText.data() + sizeText.size()) {
            // Stays set, so later calls skip the loop and give false, and isDelimited() stops
            // claiming a known end.
            m_broken = true;
            break;
        }
        if (size == 0) {
            // A member rather than a local, because the trailer may arrive over several calls.
            m_inTrailer = true;
            m_chunkPos = end + 1;
            continue;
        }
        // The chunk and the line end after it must be there; until then its size line is read again.
        const std::size_t dataStart = end + 1;
        if (answer.size() - dataStart < size)
            return false;
        const std::size_t dataEnd = lineEnd(answer, dataStart + size);
        if (dataEnd == std::string::npos)
            return false;
        m_chunkPos = dataEnd + 1;
    }
    return false;
}

std::string HttpFraming::decode(const std::string &answer, bool headRequest)
{
    const std::optional<Frame> f = frame(answer, headRequest);
    if (!f)
        return answer;
    // Bytes beyond the stated length are cut off, while a short answer is kept as it is: length 5
    // with 8 body bytes keeps 5, with 3 keeps 3.
    if (f->contentLength)
        return answer.substr(0, f->bodyStart + std::min(*f->contentLength, answer.size() - f->bodyStart));
    if (!f->chunked)
        return answer;
    std::string body;
    // The result is ignored on purpose of the return below: an answer cut short yields the chunks
    // that came whole.
    decodeChunked(answer, f->bodyStart, &body);
    // The head is kept as received and still names the chunked coding, so decoding the result
    // again would read plain body text as chunk sizes.
    return answer.substr(0, f->bodyStart) + body;
}

} // namespace pavise
