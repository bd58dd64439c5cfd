#pragma once

#include <optional>
#include <string>

namespace pavise {

// Where an HTTP/1.1 answer ends: Content-Length, chunked transfer coding, or the end of the connection.
class HttpFraming
{
public:
    // True once the bytes hold a whole answer (never for answers read to the end of the connection).
    [[nodiscard]] static bool isComplete(const std::string &answer, bool headRequest);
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
};

} // namespace pavise
