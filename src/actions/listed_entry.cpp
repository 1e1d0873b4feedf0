#include "actions/actions.h"
#include "actions/cursor.h"
#include "platform/files.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

bool bind_entry(std::int16_t index) {
    return build_full_path(index) && dos_bind_entry(full_path, entry_table[index].identity);
}

bool bind_active_entry() {
    if (bind_entry(active_index)) return true;
    message_box("This entry has changed since it was listed; F10 lists again.");
    redraw_list_area();
    cursor_show_again();
    return false;
}

}  // namespace zivo
