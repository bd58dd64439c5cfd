#pragma once

namespace korvena {

// True when a window can be shown: an X11 or Wayland server answers on the socket the
// environment names, or Qt is told to use a platform that needs none (offscreen, minimal).
[[nodiscard]] bool isDisplayAvailable();

} // namespace korvena
