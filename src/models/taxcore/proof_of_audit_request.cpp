/*
 * Writes the proof-of-audit request as JSON text fields, and as a one-line description with a
 * fixed placeholder for the payload.
 */
#include "models/taxcore/proof_of_audit_request.h"

namespace korvena {

Json AuditRequestPayload::toJson() const
{
    Json json = Json::object();
    json["auditRequestPayload"] = auditRequestPayload;
    json["limit"] = limit;
    json["sum"] = sum;
    return json;
}

std::string AuditRequestPayload::toString() const
{
    return "ProofOfAuditRequest{auditRequestPayload: [encrypted], limit: " + limit + ", sum: " + sum + "}";
}

} // namespace korvena
