/*
 * Reads and writes the four service addresses as a JSON object, with the same keys in both
 * directions.
 */
#include "models/data/endpoints.h"

#include "utils/json_fields.h"

namespace korvena {

Endpoints Endpoints::fromJson(const Json &json)
{
    using namespace JsonFields;
    requireObject(json, "endpoints");
    // The values fill the struct by position, so their order must stay that of the fields in
    // Endpoints; all are strings, and a swap would still compile.
    return {
        requiredText(json, "taxpayerAdminPortal"),
        requiredText(json, "taxCoreApi"),
        requiredText(json, "vsdc"),
        requiredText(json, "root"),
    };
}

Json Endpoints::toJson() const
{
    return Json{
        {"taxpayerAdminPortal", taxpayerAdminPortal},
        {"taxCoreApi", taxCoreApi},
        {"vsdc", vsdc},
        {"root", root},
    };
}

} // namespace korvena
