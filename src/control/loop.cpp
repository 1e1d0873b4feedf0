#include "control/loop.h"

#include "control/startup.h"
#include "platform/process.h"
#include "screen/screen.h"

namespace zivo {

std::int16_t top_index = 0;
std::int16_t end_index = 0;
std::int16_t list_capacity = 38;
std::int16_t space_mode = 0;
std::int16_t summary_page = 3;
std::int16_t dir_changed = 0;

void run_key_loop() {
    // Until the keys have their actions, any key ends the program.
    read_key();
    set_cursor_shape(saved_cursor_shape);
    dos_exit(0);
}

}  // namespace zivo
