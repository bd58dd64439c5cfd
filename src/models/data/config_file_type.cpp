/*
 * Builds the names of a card's files from the file kind, so that a UID of "AB12" with rates gives
 * "AB12.rates.json", and gives each kind a plain and a prefixed name.
 */
#include "models/data/config_file_type.h"

namespace korvena {

std::string ConfigFileTypeX::ending(ConfigFileType type)
{
    switch (type) {
    case ConfigFileType::config: return ".config";
    case ConfigFileType::commands: return ".commands.json";
    case ConfigFileType::rates: return ".rates.json";
    case ConfigFileType::env: return ".env.json";
    case ConfigFileType::results: return ".results.json";
    case ConfigFileType::arp: return ".arp";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; fileName() then
    // returns the bare UID.
    return {};
}

std::string ConfigFileTypeX::name(ConfigFileType type)
{
    switch (type) {
    case ConfigFileType::config: return "config";
    case ConfigFileType::commands: return "commands";
    case ConfigFileType::rates: return "rates";
    case ConfigFileType::env: return "env";
    case ConfigFileType::results: return "results";
    case ConfigFileType::arp: return "arp";
    }
    return {};
}

std::string ConfigFileTypeX::fileName(ConfigFileType type, const std::string &uid)
{
    return uid + ending(type);
}

std::string toString(ConfigFileType type)
{
    return "ConfigFileType." + ConfigFileTypeX::name(type);
}

} // namespace korvena
