#pragma once

namespace korvena {

// Descriptors kept back from the local API's clients for the card path, stored files, logs and
// the back-end link, whatever the clients do.
inline constexpr int descriptorReserve = 256;

// Raises the process's soft limit on open descriptors to its hard limit; the soft limit after
// the call (unchanged when raising fails).
int raiseDescriptorLimit();

} // namespace korvena
