#pragma once

#include <QString>

#include <string>
#include <vector>

namespace korvena {

struct ZipMember
{
    std::string name;    // UTF-8
    std::string content;
};

// Writes a deflated ZIP archive with the members in order, replacing a file of the same name.
// libzip writes into a temporary file beside the target and renames it, so a failure never leaves
// half an archive. Throws GeneralException with libzip's reason on failure.
void writeZip(const QString &path, const std::vector<ZipMember> &members);

} // namespace korvena
