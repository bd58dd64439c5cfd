/*
 * Searches a map value linearly for a text key; other key types are skipped and the first
 * duplicate wins.
 */
#include "host/codec_value.h"

namespace korvena::host {

const CodecValue *CodecValue::find(std::string_view key) const
{
    const CodecMap *map = toMap();
    if (!map)
        return nullptr;
    for (const auto &[k, v] : *map) {
        if (const std::string *text = k.toString(); text && *text == key)
            return &v;
    }
    return nullptr;
}

} // namespace korvena::host
