/*
 * Enters an image file as a drive and puts the bar back on that file later. open_image changes the
 * globals that describe the listing only once a drive is open; show_return_entry searches the
 * finished entry table and uses up return_entry.
 */
#include <cctype>
#include <cstring>

#include "actions/actions.h"
#include "actions/cursor.h"
#include "platform/drives.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

bool open_image() {
    if (!active_entry_visible()) return false;
    const FileEntry &entry = entry_table[active_index];
    if (is_directory(entry) || !build_full_path(active_index)) return false;
    char message[160] = {};
    const std::int16_t drive =
        dos_open_container(full_path, entry.identity, entry.dos_date, entry.dos_time, message, sizeof message);
    if (drive < 0) {
        tell_user(message, "", "");
        return false;
    }
    // Zero means that no volume was found, which is no error, so no box is shown.
    if (drive == 0) return false;
    std::memset(listed_directory, 0, sizeof listed_directory);
    std::memset(search_pattern, 0, sizeof search_pattern);
    std::memset(listed_path, 0, sizeof listed_path);
    std::memset(command_buffer, 0, sizeof command_buffer);
    title_ready = 0;
    // Drive 1 is A, so drive 3 gives "C:\".
    const char root[] = {static_cast<char>('A' + drive - 1), ':', '\\', '\0'};
    std::strcpy(listed_directory, root);
    std::strcpy(search_pattern, root);
    std::strcat(search_pattern, "*.*");
    return true;
}

void show_return_entry() {
    if (return_entry[0] == '\0') return;
    char name[short_name_size];
    for (std::int16_t i = 0; i < entry_count; ++i) {
        entry_dos_name(entry_table[i], name);
        bool same = true;
        // Runs until both names have ended, so "A.IM" does not match "A.IMG".
        for (std::size_t k = 0; same && (name[k] != '\0' || return_entry[k] != '\0'); ++k)
            same = std::toupper(static_cast<unsigned char>(name[k])) ==
                   std::toupper(static_cast<unsigned char>(return_entry[k]));
        if (same) {
            cursor_on_entry(i);
            break;
        }
    }
    // Cleared even without a match, or the name would move the bar after a later listing.
    return_entry[0] = '\0';
}

}  // namespace zivo
