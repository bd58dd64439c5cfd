// Where the plug-in takes a back-end answer to end: the framing is asked after every read, as
// the answer grows, and must agree with the same question asked of the bytes at once; the answer
// is then decoded as the plug-in hands it on.
#include "fuzz_support.h"

#include "plugin/http_framing.h"

using namespace pavise;

namespace {

void follow(const std::vector<std::span<const std::uint8_t>> &reads, bool headRequest)
{
    HttpFraming framing(headRequest);
    std::string answer;
    bool complete = false;
    for (const std::span<const std::uint8_t> read : reads) {
        answer.append(reinterpret_cast<const char *>(read.data()), read.size());
        complete = framing.isComplete(answer);
        KORVENA_FUZZ_CHECK(complete == HttpFraming::isComplete(answer, headRequest));
        if (complete)
            break;
    }
    // A whole answer, or one the connection's end closes: decoded either way, unless the head
    // promised more than came.
    if (!complete && framing.isDelimited())
        return;
    const std::string decoded = HttpFraming::decode(answer, headRequest);
    KORVENA_FUZZ_CHECK(decoded.size() <= answer.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::span<const std::uint8_t>> reads = fuzz::pieces(data, size);
    follow(reads, false);
    follow(reads, true);
    return 0;
}
