/*
 * Turns the card's persistent state into JSON and back, and keeps it in a file. load reads the
 * text, parses it and hands it to fromJson, which lays the keys it finds over the struct's
 * defaults; save goes the other way through toJson. The key names are spelled out in both
 * directions, so a new field has to be added to both functions to survive a save and a load.
 * versionAtLeast stands apart and compares the emulated version with a threshold.
 */
#include "card_state.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vcard {

using korvena::Json;

Json CardState::toJson() const
{
    Json json;
    json["version"] = version;
    json["pin"] = pin;
    json["pinTriesMax"] = pinTriesMax;
    json["pinTriesLeft"] = pinTriesLeft;
    json["sum"] = sum;
    json["limit"] = limit;
    json["maxTaxCategories"] = maxTaxCategories;
    json["fiscalizationDisabled"] = fiscalizationDisabled;
    json["internalDataSize"] = internalDataSize;
    json["appendCrc"] = appendCrc;
    Json counterJson = Json::object();
    for (const auto &[key, value] : counters)
        counterJson[key] = value;
    json["counters"] = counterJson;
    json["totalCounter"] = totalCounter;
    // An empty optional is written as null instead of being left out, so the key stays in the
    // object; fromJson takes only a string here and so reads null back as empty.
    json["lastInvoice"] = lastInvoice ? Json(*lastInvoice) : Json(nullptr);
    json["pendingAudit"] = pendingAudit ? Json(*pendingAudit) : Json(nullptr);
    json["directives"] = directives;
    json["pkiCertificateCompression"] = pkiCertificateCompression;
    json["atr"] = atr;
    json["fiscalCertificate"] = fiscalCertificate;
    json["fiscalKey"] = fiscalKey;
    json["backendPublicKey"] = backendPublicKey;
    json["pkiCertificate"] = pkiCertificate;
    json["pkiKey"] = pkiKey;
    return json;
}

CardState CardState::fromJson(const Json &json)
{
    CardState s;
    // A missing or null key leaves the default in place, so a state file that lacks a field still
    // loads. A value of the wrong type, such as a text for a number, makes get_to throw.
    auto take = [&json](const char *key, auto &field) {
        if (json.contains(key) && !json[key].is_null())
            json[key].get_to(field);
    };
    take("version", s.version);
    take("pin", s.pin);
    take("pinTriesMax", s.pinTriesMax);
    take("pinTriesLeft", s.pinTriesLeft);
    take("sum", s.sum);
    take("limit", s.limit);
    take("maxTaxCategories", s.maxTaxCategories);
    take("fiscalizationDisabled", s.fiscalizationDisabled);
    take("internalDataSize", s.internalDataSize);
    take("appendCrc", s.appendCrc);
    if (json.contains("counters") && json["counters"].is_object())
        for (const auto &[key, value] : json["counters"].items())
            s.counters[key] = value.get<std::int32_t>();
    take("totalCounter", s.totalCounter);
    if (json.contains("lastInvoice") && json["lastInvoice"].is_string())
        s.lastInvoice = json["lastInvoice"].get<std::string>();
    if (json.contains("pendingAudit") && json["pendingAudit"].is_string())
        s.pendingAudit = json["pendingAudit"].get<std::string>();
    take("directives", s.directives);
    take("pkiCertificateCompression", s.pkiCertificateCompression);
    take("atr", s.atr);
    take("fiscalCertificate", s.fiscalCertificate);
    take("fiscalKey", s.fiscalKey);
    take("backendPublicKey", s.backendPublicKey);
    take("pkiCertificate", s.pkiCertificate);
    take("pkiKey", s.pkiKey);
    if (s.internalDataSize != 256 && s.internalDataSize != 512)
        throw std::runtime_error("internalDataSize must be 256 or 512");
    return s;
}

CardState CardState::load(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    return fromJson(korvena::parseJson(text.str()));
}

void CardState::save(const std::filesystem::path &file) const
{
    // Whole file through a temporary and a rename, so a killed card never leaves half a state.
    const std::filesystem::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << korvena::writeJson(toJson()) << '\n';
        if (!out)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    // The inner block has destroyed the stream by now, so its buffer is written out before the
    // file gets its final name. The temporary lies in the same directory, which lets the rename
    // replace the old file in one step.
    std::filesystem::rename(temporary, file);
}

// The first part that differs decides. With version "3.2.2", asking for 3.1.9 gives true on the
// minor number alone, and asking for 3.2.3 gives false because 2 < 3. A text without three numbers
// counts as older than any threshold.
bool CardState::versionAtLeast(int major, int minor, int patch) const
{
    int parts[3] = {0, 0, 0};
    if (std::sscanf(version.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]) != 3)
        return false;
    if (parts[0] != major)
        return parts[0] > major;
    if (parts[1] != minor)
        return parts[1] > minor;
    return parts[2] >= patch;
}

} // namespace vcard
