#include <cctype>
#include <cstdio>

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

bool drive_error_message(const char *path, std::int16_t error, char *text, std::size_t size) {
    const char drive = path[0] != '\0' && path[1] == ':'
                           ? static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))
                           : static_cast<char>('A' + dos_current_drive() - 1);
    switch (error) {
        case error_not_ready:
            std::snprintf(text, size, "Not ready reading drive %c", drive);
            return true;
        case error_not_fat:
            std::snprintf(text, size, "Drive %c: is not a FAT volume", drive);
            return true;
        case error_data:
            std::snprintf(text, size, "Data error reading drive %c", drive);
            return true;
        // Told only of an image: a host folder has its own texts for these.
        case error_write_protect:
            if (!dos_drive_is_image(static_cast<std::int16_t>(drive - 'A' + 1))) return false;
            std::snprintf(text, size, "Write protect error writing drive %c", drive);
            return true;
        case error_sharing_violation:
            std::snprintf(text, size, "Drive %c: is in use by another program", drive);
            return true;
        case error_folder_full:
            std::snprintf(text, size, "No room in the folder on drive %c", drive);
            return true;
        default:
            return false;
    }
}

bool bind_entry(std::int16_t index) {
    return build_full_path(index) && dos_bind_entry(full_path, entry_table[index].identity);
}

bool bind_active_entry() {
    if (!build_full_path(active_index)) {
        tell_user("Path too long: ", listed_directory, " has no room for the name.");
        return false;
    }
    if (dos_bind_entry(full_path, entry_table[active_index].identity)) return true;
    tell_user("This entry has changed since it was listed; F10 lists again.", "", "");
    return false;
}

}  // namespace zivo
