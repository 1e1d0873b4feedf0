/*
 * Ties a listed entry to the host file that the scan saw before anything acts on it, and tells of
 * a failure in a box, after which the list is redrawn.
 */
#include "actions/actions.h"
#include "actions/cursor.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

void tell_user(const char *before, const char *name, const char *after) {
    message_box_with(before, name, after, false);
    redraw_list_area();
    cursor_show_again();
}

bool bind_entry(std::int16_t index) {
    return build_full_path(index) && dos_bind_entry(full_path, entry_table[index].identity);
}

bool bind_active_entry() {
    // The path is built separately from the binding so that each failure gets its own message;
    // bind_entry returns false for both.
    if (!build_full_path(active_index)) {
        tell_user("Path too long: ", listed_directory, " has no room for the name.");
        return false;
    }
    if (dos_bind_entry(full_path, entry_table[active_index].identity)) return true;
    tell_user("This entry has changed since it was listed; F10 lists again.", "", "");
    return false;
}

}  // namespace zivo
