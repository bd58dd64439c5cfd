#pragma once

namespace korvena::test {

// What every test program does before its first test: its own network namespace with only
// loopback up, configuration folders of its own (XDG_CONFIG_HOME, XDG_CONFIG_DIRS), and the time
// servers and reachability probe pointed at loopback unless the caller names its own.
void prepareTestProcess();

} // namespace korvena::test
