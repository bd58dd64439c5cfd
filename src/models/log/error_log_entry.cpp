/*
 * Converts error log entries to JSON and back, renders them as readable text and shortens
 * oversized request payloads. The JSON writer puts null for an absent value and the reader takes
 * null and a missing key alike, so absence survives a round trip. The text form instead leaves
 * absent values out. Reading goes through small helpers that throw FormatException on a wrong
 * type, so no half-filled entry is returned.
 */
#include "models/log/error_log_entry.h"

#include "models/exceptions/app_exception.h"
#include "utils/text.h"

#include <QString>

#include <cstdio>

namespace korvena {

namespace {

// The reverse of the two-argument overload below, which turns null back into nullopt.
Json optionalText(const std::optional<std::string> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Returns nullptr both for a missing key and for a JSON null. The pointer refers into json, so it
// must not outlive it or be kept across a change to it.
const Json *member(const Json &json, const char *key)
{
    const auto it = json.find(key);
    return it == json.end() || it->is_null() ? nullptr : &*it;
}

// A key holding null fails just like a missing one, because member() does not tell them apart. An
// empty text is accepted.
std::string requiredText(const Json &json, const char *key)
{
    const Json *value = member(json, key);
    if (value == nullptr || !value->is_string())
        throw FormatException(std::string("ErrorLogEntry needs a text \"") + key + "\"");
    return value->get<std::string>();
}

std::optional<std::string> optionalText(const Json &json, const char *key)
{
    const Json *value = member(json, key);
    if (value == nullptr)
        return std::nullopt;
    // A present value of another type is an error rather than being treated as absent, so damaged
    // data is not silently dropped.
    if (!value->is_string())
        throw FormatException(std::string("ErrorLogEntry \"") + key + "\" is not a text");
    return value->get<std::string>();
}

// Metadata as the export shows it: {key: value, ...}, lists in brackets, texts without quotes.
void appendValue(std::string &out, const Json &value)
{
    // Texts are appended raw, since writeJson() would add quotes and escapes. For example {"a": 1,
    // "b": ["x", null]} becomes {a: 1, b: [x, null]}. The result is for reading and cannot be
    // parsed back reliably.
    if (value.is_string()) {
        out += value.get<std::string>();
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto &[key, item] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += key;
            out += ": ";
            // Nested objects and lists recurse, so the depth of the calls follows the depth of the
            // metadata.
            appendValue(out, item);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json &item : value) {
            if (!first)
                out += ", ";
            first = false;
            appendValue(out, item);
        }
        out += ']';
    } else {
        out += writeJson(value);    // numbers, booleans, null
    }
}

} // namespace

Json ErrorLogEntry::toJson() const
{
    Json json = Json::object();
    json["timestamp"] = timestamp.toIso8601();
    json["category"] = category;
    json["level"] = std::string(errorLogLevelName(level));
    json["errorCode"] = optionalText(errorCode);
    json["message"] = message;
    json["stackTrace"] = optionalText(stackTrace);
    json["platform"] = optionalText(platform);
    json["osVersion"] = optionalText(osVersion);
    json["appVersion"] = optionalText(appVersion);
    json["seUid"] = optionalText(seUid);
    json["isOnline"] = isOnline ? Json(*isOnline) : Json(nullptr);
    json["requestPayload"] = optionalText(requestPayload);
    json["responsePayload"] = optionalText(responsePayload);
    json["metadata"] = metadata ? *metadata : Json(nullptr);
    return json;
}

ErrorLogEntry ErrorLogEntry::fromJson(const Json &json)
{
    // Checked first so that a list or a plain value is reported as such and not as a missing
    // "timestamp".
    if (!json.is_object())
        throw FormatException("ErrorLogEntry is not an object");
    ErrorLogEntry entry;
    entry.timestamp = DateTime::parse(requiredText(json, "timestamp"));
    entry.category = requiredText(json, "category");
    const std::string level = requiredText(json, "level");
    // The name must match exactly, so "Error" is rejected while "error" is accepted.
    const auto parsedLevel = errorLogLevelFromName(level);
    if (!parsedLevel)
        throw FormatException("Unknown error log level", level);
    entry.level = *parsedLevel;
    entry.errorCode = optionalText(json, "errorCode");
    entry.message = requiredText(json, "message");
    entry.stackTrace = optionalText(json, "stackTrace");
    entry.platform = optionalText(json, "platform");
    entry.osVersion = optionalText(json, "osVersion");
    entry.appVersion = optionalText(json, "appVersion");
    entry.seUid = optionalText(json, "seUid");
    // Without this key isOnline stays unset, which is different from false: the text form then
    // prints no network line at all.
    if (const Json *online = member(json, "isOnline")) {
        if (!online->is_boolean())
            throw FormatException("ErrorLogEntry \"isOnline\" is not a bool");
        entry.isOnline = online->get<bool>();
    }
    entry.requestPayload = optionalText(json, "requestPayload");
    entry.responsePayload = optionalText(json, "responsePayload");
    // An empty object is kept as present metadata, so it is written back as {} and not as null,
    // though toTextFormat() skips it.
    if (const Json *metadata = member(json, "metadata")) {
        if (!metadata->is_object())
            throw FormatException("ErrorLogEntry \"metadata\" is not a map");
        entry.metadata = *metadata;
    }
    return entry;
}

std::string ErrorLogEntry::toTextFormat() const
{
    // The fields are printed without a zone. With a four-digit year the stamp takes 19 characters,
    // well within the 32-byte buffer.
    const DateTime::Fields f = timestamp.fields();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    std::string out = "[" + std::string(stamp) + "] [" + toUpper(errorLogLevelName(level)) + "] [" + category + "]\n";
    if (errorCode)
        out += "  Code: " + *errorCode + "\n";
    out += "  Message: " + message + "\n";
    // The outer test prevents a bare "Device: " line when none of the three values is set.
    if (platform || osVersion || appVersion) {
        std::string device;
        const auto add = [&device](const char *label, const std::optional<std::string> &value) {
            if (!value)
                return;
            // The separator depends on what was already added, so any value may be absent:
            // platform and app alone give "Platform: x, App: y".
            if (!device.empty())
                device += ", ";
            device += label + *value;
        };
        add("Platform: ", platform);
        add("OS: ", osVersion);
        add("App: ", appVersion);
        out += "  Device: " + device + "\n";
    }
    if (seUid)
        out += "  SE UID: " + *seUid + "\n";
    if (isOnline)
        out += std::string("  Network: ") + (*isOnline ? "Online" : "Offline") + "\n";
    if (requestPayload)
        out += "  Request: " + *requestPayload + "\n";
    if (responsePayload)
        out += "  Response: " + *responsePayload + "\n";
    if (metadata && !metadata->empty()) {
        out += "  Metadata: ";
        appendValue(out, *metadata);
        out += "\n";
    }
    if (stackTrace) {
        out += "  Stack Trace:\n";
        std::size_t start = 0;
        // Each pass takes one line and resumes behind its line feed. For "a\n\nb", of size 4,
        // start runs 0, 2, 3 and then 5, which ends the loop. The last line needs no line feed,
        // since end then falls back to the size.
        while (start <= stackTrace->size()) {
            std::size_t end = stackTrace->find('\n', start);
            if (end == std::string::npos)
                end = stackTrace->size();
            const std::string_view line(stackTrace->data() + start, end - start);
            // trim() only decides whether the line is blank; the line itself is written with its
            // own indentation.
            if (!trim(line).empty())
                out += "    " + std::string(line) + "\n";
            start = end + 1;
        }
    }
    out += "---\n";
    return out;
}

std::string ErrorLogEntry::toString() const
{
    return "ErrorLogEntry(timestamp: " + timestamp.toIso8601() + ", category: " + category
           + ", level: " + std::string(errorLogLevelName(level)) + ", message: " + message + ")";
}

std::string ErrorLogEntry::limitRequestPayload(std::string payload)
{
    // size() counts bytes, not characters. A payload of 10 240 bytes is returned unchanged, while
    // 10 241 bytes of ASCII become 10 220 plus the 15 of the marker, 10 235 in all.
    if (payload.size() <= maxRequestPayloadBytes)
        return payload;
    // Decoding replaces a character cut at the end (and any malformed byte) with U+FFFD.
    const QString head = QString::fromUtf8(payload.data(), qsizetype(truncatedPayloadBytes));
    return head.toStdString() + "... [TRUNCATED]";
}

} // namespace korvena
