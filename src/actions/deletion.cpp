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

namespace {

bool deletable(const FileEntry &entry) { return entry.marked != 0 && !is_directory(entry); }

// A drive that takes no deletion at all says so, once.
void tell_drive_error(const char *path, bool &told) {
    char text[128];
    if (!told && dos_drive_error_text(path, dos_extended_error(), text, sizeof text)) {
        message_box(text);
        told = true;
    }
}

// A file whose clusters another file shares, or whose chain is broken, is
// not freed: freeing it would free the other file's data too.
void tell_cross_linked() {
    const char *name = std::strrchr(full_path, '\\');
    message_box_with("", name != nullptr ? name + 1 : full_path,
                     " shares clusters with another file, or its chain is broken. Nothing was written; "
                     "check the volume with fsck.fat.",
                     false);
}

}  // namespace

void delete_marked() {
    bool told = false;
    bool any = false;
    for (std::int16_t i = 0; i < entry_count && !any; ++i) any = deletable(entry_table[i]);
    if (!any) return;
    // One batch for the whole drive: on an image, one lock and the FAT written once.
    if (!dos_hold_drive(listed_drive)) {
        tell_drive_error(listed_path, told);
        return;
    }
    for (std::int16_t i = 0; i < entry_count; ++i) {
        const FileEntry &entry = entry_table[i];
        if (!deletable(entry)) continue;
        // A stale listing must not cost a file that was replaced or rewritten
        // since: a file that stays for its own reasons (read-only, changed)
        // stays quietly, unless another program changed the drive under it.
        if (!bind_entry(i)) {
            tell_drive_error(full_path, told);
            continue;
        }
        if (dos_delete_file_if_unchanged(full_path, entry.identity)) continue;
        if (dos_extended_error() == error_cross_linked)
            tell_cross_linked();
        else
            tell_drive_error(full_path, told);
    }
    if (!dos_release_drive(listed_drive)) tell_drive_error(listed_path, told);
}

}  // namespace zivo
