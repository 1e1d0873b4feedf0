#include <cstring>

#include "actions/actions.h"
#include "actions/cursor.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/scan_codes.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

bool toggle_mark() {
    if (!active_entry_visible()) return false;
    FileEntry &entry = entry_table[active_index];
    if (is_directory(entry)) return false;
    if (entry.marked == 0) {
        entry.marked = 1;
        entry.display_attr = static_cast<std::uint8_t>(settings.delete_attr);
        ++marked_count;
    } else {
        entry.marked = 0;
        entry.display_attr = entry.scan_attr;
        --marked_count;
    }
    return true;
}

void confirm_deletion() {
    draw_box(12, 15, 14, 65, settings.normal_attr, settings.frame_attr);
    set_cursor(13, 20);
    write_text(bios_output, settings.frame_attr, "Remove file(s) marked for deletion? y/n ");
    if (read_key() == scan_y) delete_marked();
}

void delete_marked() {
    bool told = false;
    for (std::int16_t i = 0; i < entry_count; ++i) {
        const FileEntry &entry = entry_table[i];
        // A stale listing must not cost a file that was replaced or rewritten since.
        if (entry.marked == 0 || is_directory(entry) || !bind_entry(i) ||
            dos_delete_file_if_unchanged(full_path, entry.identity))
            continue;
        // A drive that takes no deletion at all says so, once; a file that
        // stays for its own reasons (read-only, changed) stays quietly.
        char text[40];
        if (!told && dos_drive_error_text(full_path, dos_extended_error(), text, sizeof text)) {
            message_box(text);
            told = true;
        }
    }
}

}  // namespace zivo
