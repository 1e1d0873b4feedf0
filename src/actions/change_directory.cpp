#include <cctype>
#include <cctype>
#include <cstring>

#include "actions/actions.h"
#include "actions/cursor.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/interpreter.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

// Whether the directory's listing can be made; when not, a box says why.
bool can_list(const char *directory, const char *pattern) {
    FindRecord probe;
    if (dos_find_first(pattern, 23, &probe)) return true;
    const std::int16_t error = dos_extended_error();
    char text[128];
    if (dos_drive_error_text(directory, error, text, sizeof text)) {
        tell_user(text, "", "");
        return false;
    }
    switch (error) {
        case error_no_more_files:
            return true;  // an empty folder lists as an empty table
        case error_access_denied:
            tell_user("Cannot list ", directory, ": access denied.");
            return false;
        default:
            tell_user("Cannot list ", directory, ": it is not there any more.");
            return false;
    }
}

}  // namespace

bool change_directory() {
    if (!active_entry_visible()) return false;
    const FileEntry &entry = entry_table[active_index];
    if (!is_directory(entry)) return false;
    const bool parent = std::strcmp(entry.name, "..") == 0;
    // ".." is the parent whatever its name; any other directory must be the one listed.
    if (parent ? !build_full_path(active_index) : !bind_active_entry()) return false;
    char target[sizeof full_path];
    std::strcpy(target, full_path);
    // ".." in the root of an opened image leads back to the folder of its file.
    char image_name[short_name_size] = {};
    const std::int16_t drive = static_cast<std::int16_t>(
        std::toupper(static_cast<unsigned char>(listed_directory[0])) - 'A' + 1);
    const bool leaves_image = parent && std::strlen(listed_directory) == 3 &&
                              dos_container_of(drive, target, sizeof target, image_name, sizeof image_name);
    if (parent && !leaves_image) {
        // Cut before the second-to-last backslash: C:\UTIL\SUB\.. is C:\UTIL, C:\UTIL\.. is C:.
        int backslashes = 0;
        for (const char *c = target; *c != '\0'; ++c)
            if (*c == '\\') ++backslashes;
        int seen = 0;
        for (char *c = target; *c != '\0'; ++c)
            if (*c == '\\' && ++seen == backslashes - 1) {
                *c = '\0';
                break;
            }
    }
    const bool drive_alone = std::strlen(target) == 2 && target[1] == ':';
    // The new listing's pattern must fit, or nothing changes.
    if (std::strlen(target) + std::strlen("\\*.*") + 1 > path_size) {
        tell_user("Path too long: ", target, " cannot be listed.");
        return false;
    }
    // A folder that cannot be listed is not entered: the listing stays.
    char pattern[path_size];
    std::strcpy(pattern, target);
    std::strcat(pattern, "\\*.*");
    if (!can_list(target, pattern)) return false;
    if (leaves_image) {
        dos_close_container(drive);
        std::strcpy(return_entry, image_name);
    }
    std::memset(listed_directory, 0, sizeof listed_directory);
    std::memset(search_pattern, 0, sizeof search_pattern);
    std::memset(listed_path, 0, sizeof listed_path);
    std::memset(command_buffer, 0, sizeof command_buffer);
    // The scan clears it only from its second entry on: a root of one entry
    // would keep the emptied path.
    title_ready = 0;
    if (parent) set_cursor(2, 0);
    std::strcpy(full_path, target);
    std::strcpy(listed_directory, full_path);
    std::strcat(listed_directory, "\\");
    std::strcpy(command_buffer, "cd ");
    std::strcat(command_buffer, full_path);
    if (drive_alone) std::strcat(command_buffer, "\\");
    std::strcpy(search_pattern, full_path);
    std::strcat(search_pattern, "\\*.*");
    run_command(command_buffer);
    return true;
}

}  // namespace zivo
