#pragma once

#include <optional>
#include <string>

namespace korvena {

// What the device says about itself in its records: the running platform's own values.
namespace DeviceInfo {
// The kernel family, lower case ("linux").
[[nodiscard]] std::string platform();
// The family name and the kernel's major.minor version ("Linux 6.1").
[[nodiscard]] std::string osVersion();
// Application version + "+" + build number: the version of this build's package ("1.0.0+482.g041d458ab3").
[[nodiscard]] std::string appVersion();
// The release ("1.0.0").
[[nodiscard]] std::string version();
// The commits since the release and the commit ("482.g041d458ab3"); "0" for a tree without history.
[[nodiscard]] std::string buildNumber();

// What the About screen tells of the host; none when the platform does not say.
// The machine's product name from the firmware tables (Linux DMI), e.g. "ThinkPad T14".
[[nodiscard]] std::optional<std::string> model();
// The distribution's name and version with the kernel: "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0)".
[[nodiscard]] std::optional<std::string> osDescription();
// The machine's unique identifier (systemd machine-id).
[[nodiscard]] std::optional<std::string> deviceIdentifier();
} // namespace DeviceInfo

} // namespace korvena
