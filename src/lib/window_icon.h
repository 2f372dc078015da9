#pragma once

#include <array>
#include <cstdint>

namespace tovane {

// icons/32x32.png decoded at build time: 32 x 32 RGBA, rows top to bottom.
extern const std::array<std::uint8_t, 32 * 32 * 4> WINDOW_ICON_RGBA;

}  // namespace tovane
