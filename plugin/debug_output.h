#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pavise {

// The plug-in's debugger output. Silent unless a test installs a sink or the host names a target
// ("stderr", or a file to append to). Callers never pass a PIN, a token, a header value or a body.
class DebugOutput
{
public:
    using Sink = std::function<void(std::string_view line)>;

    // One call per line; the line carries its own line feed.
    static void write(std::string_view line);
    // The same, with the line feed added.
    static void writeLine(std::string_view text);
    // An empty sink goes back to the target.
    static void setSink(Sink sink);
    // The host's setting; empty: silent.
    static void setTarget(std::string target);
};

} // namespace pavise
