/*
 * Passes the program's wait for a key straight to the terminal layer.
 */
#include "platform/keyboard.h"

#include "platform/terminal/terminal.h"

namespace zivo {

std::uint16_t bios_read_key() { return terminal_read_key(); }

}  // namespace zivo
