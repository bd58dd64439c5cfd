#pragma once

#include <string>
#include <string_view>

namespace korvena {

// The names of one enumeration value: declared name, JSON name and display labels per language.
// A value without a French label has fr == nullptr.
struct EnumLabels
{
    const char *name;
    const char *json;
    const char *en;
    const char *sr;
    const char *fr = nullptr;
};

// The label for an exact, case-sensitive language tag; any other tag gives the declared name.
[[nodiscard]] inline std::string localeLabel(const EnumLabels &labels, std::string_view languageTag)
{
    if (languageTag == "sr-Cyrl-RS")
        return labels.sr;
    if (languageTag == "en-US")
        return labels.en;
    if (languageTag == "fr-FR" && labels.fr)
        return labels.fr;
    return labels.name;
}

} // namespace korvena
