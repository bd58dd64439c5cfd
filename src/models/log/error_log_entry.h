#pragma once

#include "models/log/error_log_level.h"
#include "utils/date_time.h"
#include "utils/json_writer.h"

#include <optional>
#include <string>

namespace korvena {

// One line of the error log. Texts are UTF-8.
struct ErrorLogEntry
{
    static constexpr std::size_t maxRequestPayloadBytes = 10'240;
    static constexpr std::size_t truncatedPayloadBytes = 10'220;

    DateTime timestamp;    // local
    std::string category;
    ErrorLogLevel level = ErrorLogLevel::error;
    std::optional<std::string> errorCode;
    std::string message;
    std::optional<std::string> stackTrace;
    std::optional<std::string> platform;
    std::optional<std::string> osVersion;
    std::optional<std::string> appVersion;
    std::optional<std::string> seUid;
    std::optional<bool> isOnline;
    std::optional<std::string> requestPayload;
    std::optional<std::string> responsePayload;
    std::optional<Json> metadata;    // an object

    // Every key, in the file's order, absent values as null.
    [[nodiscard]] Json toJson() const;
    // Throws FormatException for a missing or mistyped required key, a level outside the three,
    // a bad timestamp, or an optional key of the wrong type.
    [[nodiscard]] static ErrorLogEntry fromJson(const Json &json);
    // The readable form of the export, one block ending in "---".
    [[nodiscard]] std::string toTextFormat() const;
    // Diagnostic form only.
    [[nodiscard]] std::string toString() const;

    // Keeps a request payload within 10 240 UTF-8 bytes: a longer one becomes its first 10 220 bytes
    // (a character cut in two becomes U+FFFD) followed by "... [TRUNCATED]".
    [[nodiscard]] static std::string limitRequestPayload(std::string payload);
};

} // namespace korvena
