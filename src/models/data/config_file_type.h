#pragma once

#include <string>

namespace korvena {

// The per-card files in the card's folder, each named by the UID followed by its ending.
enum class ConfigFileType { config, commands, rates, env, results, arp };

namespace ConfigFileTypeX {
// ".config", ".commands.json", ".rates.json", ".env.json", ".results.json", ".arp"
[[nodiscard]] std::string ending(ConfigFileType type);
[[nodiscard]] std::string name(ConfigFileType type);
// uid + ending
[[nodiscard]] std::string fileName(ConfigFileType type, const std::string &uid);
} // namespace ConfigFileTypeX

// "ConfigFileType." + the value's name.
[[nodiscard]] std::string toString(ConfigFileType type);

} // namespace korvena
