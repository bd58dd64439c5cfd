#pragma once

#include <optional>
#include <string>

namespace pavise {

// Where an HTTP/1.1 answer ends: Content-Length, chunked transfer coding, or the end of the connection.
// One instance follows one answer as it grows and looks at each byte a bounded number of times, so
// telling whether it is complete after every read costs time linear in the answer's size.
class HttpFraming
{
public:
    explicit HttpFraming(bool headRequest) : m_headRequest(headRequest) {}

    // The answer so far (what was given before, with bytes appended): true once it is whole
    // (never for answers read to the end of the connection).
    [[nodiscard]] bool isComplete(const std::string &answer);
    // The same for bytes read at once.
    [[nodiscard]] static bool isComplete(const std::string &answer, bool headRequest);
    // After isComplete gave false: the head said where the answer ends (a length, or chunks that
    // read), so an end of the connection now cuts it short.
    [[nodiscard]] bool isDelimited() const { return m_frame && !m_broken && (m_frame->chunked || m_frame->contentLength); }
    // The answer with a chunked body decoded; other answers unchanged.
    [[nodiscard]] static std::string decode(const std::string &answer, bool headRequest);

private:
    struct Frame
    {
        std::size_t bodyStart = 0;
        bool chunked = false;
        std::optional<std::size_t> contentLength;
    };
    static std::optional<Frame> frame(const std::string &answer, bool headRequest);
    // Length of the chunked body's encoding when complete, and its decoded form.
    static std::optional<std::size_t> decodeChunked(const std::string &answer, std::size_t start, std::string *out);
    // Walks the chunks that have come whole since the last call: true at the end of the body.
    bool chunksComplete(const std::string &answer);

    bool m_headRequest;
    std::size_t m_scanned = 0; // the head's end was looked for up to here
    std::optional<Frame> m_frame;
    std::size_t m_chunkPos = 0; // start of the next chunk's size line (or trailer line)
    bool m_inTrailer = false;
    bool m_broken = false; // a chunk size that cannot be read: the connection's end decides
};

} // namespace pavise
