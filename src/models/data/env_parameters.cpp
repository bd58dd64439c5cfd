/*
 * Reads the environment parameters from JSON, writes them back under the same keys and lays them
 * out as text. Reading fills a local object that is returned only once the last key has been read,
 * so a failure leaves nothing half filled. The endpoints travel as a nested object through their
 * own pair of converters. Addresses are shortened in the text only; the fields keep scheme and
 * port.
 */
#include "models/data/env_parameters.h"

#include "models/exceptions/app_exception.h"
#include "utils/json_fields.h"

namespace korvena {

namespace {
std::string removeAll(std::string text, std::string_view what)
{
    // The search resumes where the last match was cut, so a match formed across the cut stays:
    // taking "ab" out of "aabb" leaves "ab". The pattern must not be empty, as it would match
    // without end.
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
    return text;
}

std::string shownEndpoint(const std::string &address)
{
    // The slash goes with the port: "host:443/" becomes "host", while "host/" keeps its slash.
    return removeAll(removeAll(address, "https://"), ":443/");
}
} // namespace

EnvParameters EnvParameters::fromJson(const Json &json)
{
    using namespace JsonFields;
    requireObject(json, "EnvParameters");
    EnvParameters p;
    p.organizationName = requiredText(json, "organizationName");
    p.serverTimeZone = requiredText(json, "serverTimeZone");
    p.street = requiredText(json, "street");
    p.city = requiredText(json, "city");
    p.country = requiredText(json, "country");
    const auto endpoints = json.find("endpoints");
    if (endpoints == json.end())
        throw FormatException("Missing key \"endpoints\"");
    p.endpoints = Endpoints::fromJson(*endpoints);
    p.environmentName = requiredText(json, "environmentName");
    p.logo = requiredText(json, "logo");
    p.ntpServer = requiredText(json, "ntpServer");
    for (const Json &language : requiredArray(json, "supportedLanguages")) {
        // Checked before get(), which would throw the JSON library's own type error instead of
        // FormatException.
        if (!language.is_string())
            throw FormatException("\"supportedLanguages\" must be a list of texts");
        p.supportedLanguages.push_back(language.get<std::string>());
    }
    return p;
}

Json EnvParameters::toJson() const
{
    return Json{
        {"organizationName", organizationName},
        {"serverTimeZone", serverTimeZone},
        {"street", street},
        {"city", city},
        {"country", country},
        {"endpoints", endpoints.toJson()},
        {"environmentName", environmentName},
        {"logo", logo},
        {"ntpServer", ntpServer},
        {"supportedLanguages", supportedLanguages},
    };
}

std::string EnvParameters::toString() const
{
    std::string languages;
    for (std::size_t i = 0; i < supportedLanguages.size(); ++i)
        languages += (i ? ", " : "") + supportedLanguages[i];
    // The root loses ":443" without the slash, so that "host:443/v" reads "host/v".
    return "Organization: \n" + organizationName + "\n\nTime Zone: \n" + serverTimeZone + "\n\nAddress: \n" + street
           + ", " + city + ", " + country + "\n\nEnvironment: " + environmentName + "\nNTP Server: " + ntpServer
           + "\n\nSupported Languages: \n" + languages + "\n\nEndpoints: \nTaxPayer Admin: \n"
           + shownEndpoint(endpoints.taxpayerAdminPortal) + "\n\nTaxCore API: \n" + shownEndpoint(endpoints.taxCoreApi)
           + "\n\nVSDC: \n" + shownEndpoint(endpoints.vsdc) + "\n\nInvoice verification URL: \n"
           + removeAll(removeAll(endpoints.root, "https://"), ":443") + "\n";
}

} // namespace korvena
