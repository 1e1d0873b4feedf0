// The PC keyboard BIOS.
#pragma once

#include <cstdint>

#include "platform/scan_codes.h"

namespace zivo {

// INT 16h 00h: waits for a key press and gives it as scan code << 8 |
// character (character 0 for keys without one). The screen is brought up to
// date first. Esc when the terminal is lost or cannot be used.
std::uint16_t bios_read_key();

}  // namespace zivo
