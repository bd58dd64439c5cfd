#pragma once

#include "plugin/smart_card_reader.h"

#include <string>
#include <vector>

namespace pavise {

struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The card commands of the plug-in: the secure element's version and the PKI applet.
[[nodiscard]] Bytes BuildGetVersion();
[[nodiscard]] Bytes BuildSelectPkiApplet(const std::string &version);
[[nodiscard]] Bytes BuildVerifyPin(const std::string &pin);
[[nodiscard]] Bytes BuildExportCertificate();
[[nodiscard]] Bytes BuildGetDataDF20();
[[nodiscard]] Bytes BuildMseSet(bool use_padding);
[[nodiscard]] Bytes BuildPsoCds(const Bytes &data);
[[nodiscard]] std::vector<Bytes> BuildPsoCdsChain(const Bytes &data);
[[nodiscard]] std::string ParseSEVersion(const Bytes &answer);
[[nodiscard]] Version ParseVersion(const std::string &version);

} // namespace pavise
