#include "server/http_request_parser.h"

#include <algorithm>

namespace korvena {

namespace {

bool isTokenChar(char c)
{
    static constexpr QByteArrayView extra = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || extra.contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes of 0x80 and above are text of some encoding; only the ASCII controls break a line.
bool isControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

QByteArrayView trimmedOws(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

QByteArrayView withoutCr(QByteArrayView line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// Chunk sizes beyond this many hex digits cannot be below any body limit.
constexpr qsizetype maxChunkSizeDigits = 15;
// A chunk line or trailer field longer than this is no honest one.
constexpr qsizetype maxChunkLine = 4096;
// Bytes already consumed before the buffer is compacted: each byte is moved a bounded number of times.
constexpr qsizetype compactAfter = 64 * 1024;

} // namespace

HttpRequestParser::HttpRequestParser(qint64 maxRequestBytes, qsizetype maxHeadBytes)
    : m_maxRequestBytes(maxRequestBytes), m_maxHeadBytes(maxHeadBytes)
{
}

void HttpRequestParser::append(QByteArrayView bytes)
{
    if (m_state != State::failed)
        m_buffer.append(bytes);
}

qint64 HttpRequestParser::announced() const
{
    if (m_state != State::body || m_chunked)
        return 0;
    return std::max<qint64>(0, m_contentLength - (m_buffer.size() - m_bodyStart));
}

void HttpRequestParser::fail(int status, QByteArray text)
{
    m_state = State::failed;
    m_failure = {status, std::move(text)};
    m_buffer.clear();
    m_buffer.squeeze();
    m_start = m_scanned = m_bodyStart = m_chunkPos = 0;
    m_request = {};
}

void HttpRequestParser::compact()
{
    if (m_start == 0 || (m_start < compactAfter && m_start < m_buffer.size()))
        return;
    m_buffer.remove(0, m_start);
    m_scanned = std::max<qsizetype>(0, m_scanned - m_start);
    m_bodyStart = std::max<qsizetype>(0, m_bodyStart - m_start);
    m_chunkPos = std::max<qsizetype>(0, m_chunkPos - m_start);
    m_start = 0;
}

std::optional<ApiRequest> HttpRequestParser::next()
{
    if (m_state == State::head) {
        // Empty lines ahead of a request line are allowed and skipped.
        while (m_start < m_buffer.size() && (m_buffer[m_start] == '\n'
                                             || (m_buffer[m_start] == '\r' && m_start + 1 < m_buffer.size()
                                                 && m_buffer[m_start + 1] == '\n')))
            m_start += m_buffer[m_start] == '\n' ? 1 : 2;
        m_scanned = std::max(m_scanned, m_start);
        qsizetype end = -1;
        // The head ends at the first empty line; every line end is looked at once.
        for (qsizetype at = m_buffer.indexOf('\n', m_scanned); at >= 0; at = m_buffer.indexOf('\n', at + 1)) {
            if (at + 1 >= m_buffer.size()) {
                m_scanned = at;
                break;
            }
            if (m_buffer[at + 1] == '\n') {
                end = at + 2;
                break;
            }
            if (m_buffer[at + 1] == '\r') {
                if (at + 2 >= m_buffer.size()) {
                    m_scanned = at;
                    break;
                }
                if (m_buffer[at + 2] == '\n') {
                    end = at + 3;
                    break;
                }
            }
            m_scanned = at + 1;
        }
        if (end < 0) {
            if (m_buffer.indexOf('\n', m_scanned) < 0)
                m_scanned = m_buffer.size();
            if (buffered() > m_maxHeadBytes)
                fail(431, "Request Header Fields Too Large");
            return std::nullopt;
        }
        if (end - m_start > m_maxHeadBytes) {
            fail(431, "Request Header Fields Too Large");
            return std::nullopt;
        }
        if (!parseHead(QByteArrayView(m_buffer).sliced(m_start, end - m_start)))
            return std::nullopt;
        m_bodyStart = m_chunkPos = end;
        m_inTrailer = false;
        m_state = State::body;
    }
    if (m_state != State::body)
        return std::nullopt;

    if (m_chunked) {
        const std::optional<bool> done = readChunked();
        if (!done || !*done)
            return std::nullopt;
        m_start = m_chunkPos;
    } else {
        if (m_buffer.size() - m_bodyStart < m_contentLength)
            return std::nullopt;
        m_request.body = m_buffer.mid(m_bodyStart, m_contentLength);
        m_start = m_bodyStart + m_contentLength;
    }
    ApiRequest request = std::move(m_request);
    m_request = {};
    m_state = State::head;
    m_scanned = m_start;
    compact();
    return request;
}

bool HttpRequestParser::parseHead(QByteArrayView head)
{
    QList<QByteArrayView> lines;
    for (qsizetype from = 0; from < head.size();) {
        const qsizetype at = head.indexOf('\n', from);
        const qsizetype stop = at < 0 ? head.size() : at;
        lines.append(withoutCr(head.sliced(from, stop - from)));
        from = stop + 1;
    }
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    if (lines.isEmpty()) {
        fail(400, "Bad Request");
        return false;
    }

    const QByteArrayView requestLine = lines.front();
    const qsizetype firstSpace = requestLine.indexOf(' ');
    const qsizetype lastSpace = requestLine.lastIndexOf(' ');
    if (firstSpace <= 0 || lastSpace <= firstSpace + 1) {
        fail(400, "Bad Request");
        return false;
    }
    const QByteArrayView method = requestLine.first(firstSpace);
    const QByteArrayView target = requestLine.sliced(firstSpace + 1, lastSpace - firstSpace - 1);
    const QByteArrayView version = requestLine.sliced(lastSpace + 1);
    const bool targetSound = std::all_of(target.begin(), target.end(), [](char c) { return !isControl(c) && c != ' '; });
    if (!isToken(method) || !targetSound || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        fail(400, "Bad Request");
        return false;
    }
    m_http10 = version == "HTTP/1.0";

    QUrl url;
    if (target.startsWith('/')) {
        url = QUrl::fromEncoded(target.toByteArray());
    } else if (target.startsWith("http://") || target.startsWith("https://")) {
        const QUrl absolute = QUrl::fromEncoded(target.toByteArray());
        url.setPath(absolute.path(QUrl::FullyEncoded), QUrl::TolerantMode);
        if (absolute.hasQuery())
            url.setQuery(absolute.query(QUrl::FullyEncoded));
    }
    if (!url.isValid() || !url.path().startsWith(u'/')) {
        fail(400, "Bad Request");
        return false;
    }

    ApiRequest request;
    request.method = method.toByteArray().toUpper();
    request.url = url;
    request.relativePath = url.path().mid(1);
    std::optional<QByteArrayView> length;
    bool chunked = false;
    bool otherCoding = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Folded lines and names that are no tokens are refused: they hide what a header says.
        if (colon <= 0 || !isToken(line.first(colon))) {
            fail(400, "Bad Request");
            return false;
        }
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = trimmedOws(line.sliced(colon + 1));
        if (std::any_of(value.begin(), value.end(), [](char c) { return isControl(c) && c != '\t'; })) {
            fail(400, "Bad Request");
            return false;
        }
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            chunked = value.compare("chunked", Qt::CaseInsensitive) == 0 && !chunked;
            otherCoding = otherCoding || !chunked;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // One plain length: repeats must agree.
            if (!isDigits(value) || value.size() > 18 || (length && *length != value)) {
                fail(400, "Bad Request");
                return false;
            }
            length = value;
        }
        request.headers.append({name.toByteArray(), value.toByteArray()});
    }
    if (otherCoding || (chunked && length)) {
        fail(400, "Bad Request");
        return false;
    }
    m_chunked = chunked;
    m_contentLength = length ? length->toLongLong() : 0;
    if (m_contentLength > m_maxRequestBytes) {
        fail(413, "Payload Too Large");
        return false;
    }
    m_request = std::move(request);
    return true;
}

std::optional<bool> HttpRequestParser::readChunked()
{
    for (;;) {
        const qsizetype lineEnd = m_buffer.indexOf('\n', m_chunkPos);
        if (lineEnd < 0) {
            if (m_buffer.size() - m_chunkPos > maxChunkLine) {
                fail(400, "Bad Request");
                return std::nullopt;
            }
            return false;
        }
        // The same bound for a line that came whole: how a request was cut into reads decides nothing.
        if (lineEnd - m_chunkPos > maxChunkLine) {
            fail(400, "Bad Request");
            return std::nullopt;
        }
        const QByteArrayView line = withoutCr(QByteArrayView(m_buffer).sliced(m_chunkPos, lineEnd - m_chunkPos));
        if (m_inTrailer) {
            m_chunkPos = lineEnd + 1;
            if (line.isEmpty())
                return true;
            continue;
        }
        QByteArrayView sizeText = line;
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText = sizeText.first(semicolon);
        sizeText = trimmedOws(sizeText);
        bool ok = false;
        const qint64 size = sizeText.size() <= maxChunkSizeDigits ? sizeText.toLongLong(&ok, 16) : -1;
        if (!ok || size < 0 || sizeText.startsWith('+') || sizeText.startsWith('-')) {
            fail(400, "Bad Request");
            return std::nullopt;
        }
        if (m_request.body.size() + size > m_maxRequestBytes) {
            fail(413, "Payload Too Large");
            return std::nullopt;
        }
        if (size == 0) {
            m_inTrailer = true;
            m_chunkPos = lineEnd + 1;
            continue;
        }
        const qsizetype dataStart = lineEnd + 1;
        const qsizetype dataEnd = dataStart + size;
        if (m_buffer.size() < dataEnd + 1)
            return false;
        qsizetype after = dataEnd;
        if (m_buffer[after] == '\r') {
            if (m_buffer.size() < after + 2)
                return false;
            ++after;
        }
        if (m_buffer[after] != '\n') {
            fail(400, "Bad Request");
            return std::nullopt;
        }
        m_request.body.append(QByteArrayView(m_buffer).sliced(dataStart, size));
        m_chunkPos = after + 1;
        // Decoded chunks need not be kept twice.
        if (m_chunkPos >= compactAfter) {
            m_buffer.remove(0, m_chunkPos);
            m_chunkPos = m_start = m_bodyStart = m_scanned = 0;
        }
    }
}

} // namespace korvena
