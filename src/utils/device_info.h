#pragma once

#include <string>

namespace korvena {

// What the device says about itself in its records: the running platform's own values.
namespace DeviceInfo {
// The kernel family, lower case ("linux").
[[nodiscard]] std::string platform();
// The family name and the kernel's major.minor version ("Linux 6.1").
[[nodiscard]] std::string osVersion();
// Application version + "+" + build number ("1.0.0+1").
[[nodiscard]] std::string appVersion();
} // namespace DeviceInfo

} // namespace korvena
