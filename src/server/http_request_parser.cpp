/*
 * Bytes are gathered in one buffer and taken apart in place into whole requests. A head is
 * searched for its empty line, checked and turned into a request, and then its body is either
 * counted off by length or decoded chunk by chunk. The state moves from head to body and back to
 * head for the next request in the buffer, while any failure is final. Positions are offsets into
 * the buffer, so whatever removes bytes from its front must shift or reset them all. Views into
 * the buffer hold only until it next changes, which is why a request keeps copies.
 */
#include "server/http_request_parser.h"

#include <algorithm>
#include <optional>

namespace korvena {

namespace {

bool isTokenChar(char c)
{
    static constexpr QByteArrayView extra = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || extra.contains(c);
}

bool isToken(QByteArrayView text)
{
    // The empty text is refused here because all_of alone would accept it.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isDigits(QByteArrayView text)
{
    // Stricter than toLongLong, which would also take a sign: "+5" is no length here.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes of 0x80 and above are text of some encoding; only the ASCII controls break a line.
bool isControl(char c)
{
    // Where char is signed, a byte such as 0xC3 is negative and would pass for one below 0x20
    // without the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

QByteArrayView trimmedOws(QByteArrayView text)
{
    // Only space and tab are trimmed, so a stray CR or other control stays in the value, where
    // fieldLine refuses it.
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

QByteArrayView withoutCr(QByteArrayView line)
{
    // One CR at most is dropped: of "a\r\r" a CR remains, and the control checks then refuse the
    // line.
    return line.endsWith('\r') ? line.chopped(1) : line;
}

bool isOws(char c)
{
    return c == ' ' || c == '\t';
}

// -1 for a character that is no hex digit, which is also how chunkSize finds the end of the
// number.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Both views point into the line they were read from and must be copied to outlive the buffer's
// next change.
struct FieldLine
{
    QByteArrayView name;
    QByteArrayView value;
};

// field-name ":" OWS field-value OWS. Folded lines and names that are no tokens are refused: they
// hide what a field says; so are values with controls other than a tab.
std::optional<FieldLine> fieldLine(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // At 0 the name is empty, at -1 there is no colon. "Host : a" fails as well, since the space
    // before the colon is no token character.
    if (colon <= 0 || !isToken(line.first(colon)))
        return std::nullopt;
    const QByteArrayView value = trimmedOws(line.sliced(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) { return isControl(c) && c != '\t'; }))
        return std::nullopt;
    return FieldLine{line.first(colon), value};
}

qsizetype skipOws(QByteArrayView text, qsizetype at)
{
    // Returns the given position when nothing is skipped, even at the end of the text, so callers
    // must check the bounds before reading there.
    while (at < text.size() && isOws(text[at]))
        ++at;
    return at;
}

qsizetype skipToken(QByteArrayView text, qsizetype at)
{
    // An unchanged position means there was no token, which is how chunkSize notices a missing
    // name or value.
    while (at < text.size() && isTokenChar(text[at]))
        ++at;
    return at;
}

// Where the quoted-string opening at `at` ends (past its closing quote); -1 when it does not.
qsizetype skipQuotedString(QByteArrayView text, qsizetype at)
{
    for (++at; at < text.size(); ++at) {
        if (text[at] == '"')
            return at + 1;
        // Steps onto the escaped character, so that an escaped quote does not close the string.
        // That character still has to pass the control check below.
        if (text[at] == '\\' && ++at >= text.size())
            return -1;
        if (isControl(text[at]) && text[at] != '\t')
            return -1;
    }
    return -1;
}

// Chunk sizes beyond this many hex digits cannot be below any body limit.
constexpr int maxChunkSizeDigits = 15;

// chunk-size [chunk-ext], as RFC 9112 writes it: hex digits only, then any number of
// BWS ";" BWS token [BWS "=" BWS (token / quoted-string)]. The size; none for any other line.
std::optional<qint64> chunkSize(QByteArrayView line)
{
    qsizetype at = 0;
    qint64 size = 0;
    int significant = 0;
    // Leading zeros do not count as significant, so "0005" is 5 with one digit counted. Fifteen
    // significant digits give at most 2^60 - 1, which fits a qint64.
    for (; at < line.size() && hexValue(line[at]) >= 0; ++at) {
        // Counted before the digit is taken in: one digit past the bound would overflow.
        if ((size > 0 || hexValue(line[at]) > 0) && ++significant > maxChunkSizeDigits)
            return std::nullopt;
        size = size * 16 + hexValue(line[at]);
    }
    if (at == 0)
        return std::nullopt;
    // Each turn takes one extension. For "1a;x=y" the size is 26, then the name x and the value y
    // bring the position to the end. Whitespace after the last extension, or after a bare size as
    // in "5 ", finds no semicolon and is refused.
    while (at < line.size()) {
        at = skipOws(line, at);
        if (at >= line.size() || line[at] != ';')
            return std::nullopt;
        const qsizetype name = skipOws(line, at + 1);
        at = skipToken(line, name);
        if (at == name)
            return std::nullopt;
        const qsizetype equals = skipOws(line, at);
        // An extension without a value: the position stays just behind the name, where the next
        // turn looks for another semicolon.
        if (equals >= line.size() || line[equals] != '=')
            continue;
        const qsizetype value = skipOws(line, equals + 1);
        at = value < line.size() && line[value] == '"' ? skipQuotedString(line, value) : skipToken(line, value);
        // Covers both kinds of value: an unclosed quoted string gives -1, and an empty token
        // leaves the position where it was.
        if (at <= value)
            return std::nullopt;
    }
    return size;
}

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
    // Nothing is kept after a failure, so buffered() stays 0 however much the client goes on
    // sending.
    if (m_state != State::failed)
        m_buffer.append(bytes);
}

qint64 HttpRequestParser::announced() const
{
    // A chunked body does not tell its length ahead, so nothing can be counted as announced.
    if (m_state != State::body || m_chunked)
        return 0;
    // The buffer may already hold bytes of the next request. With a length of 10, 4 body bytes
    // leave 6 to come, and 14 give 0 rather than -4.
    return std::max<qint64>(0, m_contentLength - (m_buffer.size() - m_bodyStart));
}

bool HttpRequestParser::isHead() const
{
    if (m_state == State::failed)
        return m_failedHead;
    if (m_state == State::body)
        return m_request.isHead();
    // No parsed request exists yet, so the raw bytes are read. Line ends in front are skipped
    // because next() may not have moved the start past them.
    QByteArrayView line = QByteArrayView(m_buffer).sliced(m_start);
    while (!line.isEmpty() && (line.front() == '\r' || line.front() == '\n'))
        line = line.sliced(1);
    // The space is part of the match: "HEAD /" counts, while "HEADER /" or a "HEAD" still cut
    // short does not.
    return line.size() >= 5 && line.first(5).compare("HEAD ", Qt::CaseInsensitive) == 0;
}

void HttpRequestParser::fail(int status, QByteArray text)
{
    // Must come first: isHead() reads the state, the buffer and the request, all of which are
    // reset below. Clearing the buffer also ends every view into it, so callers return right after
    // a failure.
    m_failedHead = isHead();
    m_state = State::failed;
    m_failure = {status, std::move(text)};
    m_buffer.clear();
    m_buffer.squeeze();
    m_start = m_scanned = m_bodyStart = m_chunkPos = 0;
    m_request = {};
}

void HttpRequestParser::compact()
{
    // Moves bytes only when at least 64 KiB are consumed or nothing is left behind them. After 200
    // consumed bytes of 300 the buffer stays as it is; after 200 of 200 it is emptied.
    if (m_start == 0 || (m_start < compactAfter && m_start < m_buffer.size()))
        return;
    m_buffer.remove(0, m_start);
    // Offsets left over from the finished request may lie before the new start, so they are held
    // at 0.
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
        // Skipping empty lines can move the start past what was searched before, as when a lone CR
        // came first and its LF only now.
        m_scanned = std::max(m_scanned, m_start);
        qsizetype end = -1;
        // The head ends at the first empty line; every line end is looked at once.
        for (qsizetype at = m_buffer.indexOf('\n', m_scanned); at >= 0; at = m_buffer.indexOf('\n', at + 1)) {
            // What follows this LF has not come yet, so the search resumes at the LF itself;
            // resuming after it could miss the empty line.
            if (at + 1 >= m_buffer.size()) {
                m_scanned = at;
                break;
            }
            if (m_buffer[at + 1] == '\n') {
                end = at + 2;
                break;
            }
            // For "a\n\r\n" the LF is at 1 and the head ends at 4. If the last LF is still
            // missing, the search again resumes at the first one.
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
            // With no LF left to look at again, the next search can begin at the bytes still to
            // come.
            if (m_buffer.indexOf('\n', m_scanned) < 0)
                m_scanned = m_buffer.size();
            if (buffered() > m_maxHeadBytes)
                fail(431, "Request Header Fields Too Large");
            return std::nullopt;
        }
        // A head that arrives whole in one read never met the limit above, so it is checked here
        // too.
        if (end - m_start > m_maxHeadBytes) {
            fail(431, "Request Header Fields Too Large");
            return std::nullopt;
        }
        if (!parseHead(QByteArrayView(m_buffer).sliced(m_start, end - m_start)))
            return std::nullopt;
        // From here until the body is complete, later calls skip the head and go on from these
        // positions.
        m_bodyStart = m_chunkPos = end;
        m_inTrailer = false;
        m_state = State::body;
    }
    if (m_state != State::body)
        return std::nullopt;

    if (m_chunked) {
        const std::optional<bool> done = readChunked();
        // A failure and a need for more bytes both yield no request; state() tells them apart.
        if (!done || !*done)
            return std::nullopt;
        m_start = m_chunkPos;
    } else {
        // The buffer's front is not moved while a body of known length is awaited, so m_bodyStart
        // stays right across calls.
        if (m_buffer.size() - m_bodyStart < m_contentLength)
            return std::nullopt;
        m_request.body = m_buffer.mid(m_bodyStart, m_contentLength);
        m_start = m_bodyStart + m_contentLength;
    }
    ApiRequest request = std::move(m_request);
    m_request = {};
    m_state = State::head;
    // Set before compact(), which shifts it together with the start. Requests already waiting in
    // the buffer are read by further calls, one for each.
    m_scanned = m_start;
    compact();
    return request;
}

bool HttpRequestParser::parseHead(QByteArrayView head)
{
    // These are views into m_buffer, and what the request keeps is copied out of them.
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
    // "GET / HTTP/1.1" has its spaces at 3 and 5, which leaves the target "/". Two adjacent spaces
    // would leave it empty and are refused.
    if (firstSpace <= 0 || lastSpace <= firstSpace + 1) {
        fail(400, "Bad Request");
        return false;
    }
    const QByteArrayView method = requestLine.first(firstSpace);
    const QByteArrayView target = requestLine.sliced(firstSpace + 1, lastSpace - firstSpace - 1);
    const QByteArrayView version = requestLine.sliced(lastSpace + 1);
    // The target spans the first to the last space, so "GET /a b HTTP/1.1" yields "/a b" and is
    // refused here.
    const bool targetSound = std::all_of(target.begin(), target.end(), [](char c) { return !isControl(c) && c != ' '; });
    if (!isToken(method) || !targetSound || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        fail(400, "Bad Request");
        return false;
    }
    // Needed by the Host rule below, and kept after the request is handed out, until the next
    // request line is read.
    m_http10 = version == "HTTP/1.0";

    QUrl url;
    QByteArrayView absoluteAuthority;
    if (target.startsWith('/')) {
        url = QUrl::fromEncoded(target.toByteArray());
    } else if (target.startsWith("http://") || target.startsWith("https://")) {
        const QByteArrayView afterScheme = target.sliced(target.indexOf("//") + 2);
        const auto authorityEnd = std::find_if(afterScheme.begin(), afterScheme.end(),
                                               [](char c) { return c == '/' || c == '?' || c == '#'; });
        absoluteAuthority = afterScheme.first(authorityEnd - afterScheme.begin());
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
    int hosts = 0;
    QByteArrayView host;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const std::optional<FieldLine> field = fieldLine(lines[i]);
        if (!field) {
            fail(400, "Bad Request");
            return false;
        }
        const auto [name, value] = *field;
        if (name.compare("Host", Qt::CaseInsensitive) == 0) {
            ++hosts;
            host = value;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // A second "chunked" turns the flag off again, which marks another coding, so a
            // repeated header is refused like an unknown one.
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
    // Exactly one Host that names a host (none only from HTTP/1.0); a target in absolute form
    // names its own, which counts instead.
    request.authority = hosts == 1 ? Authority::parse(host) : std::nullopt;
    if (!absoluteAuthority.isNull())
        request.authority = Authority::parse(absoluteAuthority);
    if (hosts > 1 || (hosts == 0 && !m_http10) || ((hosts == 1 || !absoluteAuthority.isNull()) && !request.authority)) {
        fail(400, "Bad Request");
        return false;
    }
    m_chunked = chunked;
    // The 18 digits allowed above fit a qint64, so this conversion cannot overflow.
    m_contentLength = length ? length->toLongLong() : 0;
    if (m_contentLength > m_maxRequestBytes) {
        fail(413, "Payload Too Large");
        return false;
    }
    // Stored only once every check has passed, so head() does not show a request that was refused.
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
        // The framing of chunks ends its lines with CRLF only: a bare LF or CR is no line end here.
        if (lineEnd == m_chunkPos || m_buffer[lineEnd - 1] != '\r' || lineEnd - m_chunkPos > maxChunkLine) {
            fail(400, "Bad Request");
            return std::nullopt;
        }
        const QByteArrayView line = QByteArrayView(m_buffer).sliced(m_chunkPos, lineEnd - 1 - m_chunkPos);
        if (m_inTrailer) {
            // Moved on before the empty line is noticed, so that next() starts the following
            // request behind the whole trailer.
            m_chunkPos = lineEnd + 1;
            if (line.isEmpty())
                return true;
            // Trailer fields are read as header fields and then left aside: a line that is none
            // (another request's line, say) ends the connection instead of being taken as one.
            m_trailerBytes += line.size() + 2;
            if (!fieldLine(line)) {
                fail(400, "Bad Request");
                return std::nullopt;
            }
            if (m_trailerBytes > m_maxHeadBytes) {
                fail(431, "Request Header Fields Too Large");
                return std::nullopt;
            }
            continue;
        }
        const std::optional<qint64> size = chunkSize(line);
        if (!size) {
            fail(400, "Bad Request");
            return std::nullopt;
        }
        // Judged from the size line alone, before the chunk's data has come or been copied.
        if (m_request.body.size() + *size > m_maxRequestBytes) {
            fail(413, "Payload Too Large");
            return std::nullopt;
        }
        if (*size == 0) {
            m_inTrailer = true;
            m_trailerBytes = 0;
            m_chunkPos = lineEnd + 1;
            continue;
        }
        const qsizetype dataStart = lineEnd + 1;
        // For "5\r\nhello\r\n" read from 0, the data runs from 3 to 8, its CRLF is at 8 and 9, and
        // the next chunk line starts at 10.
        const qsizetype dataEnd = dataStart + *size;
        // The data is followed by CRLF, which is refused as soon as a byte of it is wrong.
        if ((m_buffer.size() > dataEnd && m_buffer[dataEnd] != '\r')
            || (m_buffer.size() > dataEnd + 1 && m_buffer[dataEnd + 1] != '\n')) {
            fail(400, "Bad Request");
            return std::nullopt;
        }
        // The position stays on the size line, which is read again on the next call. Data is
        // appended only when the chunk is whole, so none is added twice.
        if (m_buffer.size() < dataEnd + 2)
            return false;
        m_request.body.append(QByteArrayView(m_buffer).sliced(dataStart, *size));
        m_chunkPos = dataEnd + 2;
        // Decoded chunks need not be kept twice.
        if (m_chunkPos >= compactAfter) {
            // The head goes too, which is fine since m_request already holds its copy. The line
            // view is dead after this, and the next turn takes a new one.
            m_buffer.remove(0, m_chunkPos);
            m_chunkPos = m_start = m_bodyStart = m_scanned = 0;
        }
    }
}

} // namespace korvena
