#include "actions/actions.h"
#include "actions/cursor.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

// The flag that the file's attributes give: read-only or not, as far as the
// toggle can change it.
char flag_of(std::uint16_t attributes) { return (attributes & attr_read_only) != 0 ? '+' : ' '; }

void report_refusal(const char *name) {
    char text[128];
    if (dos_drive_error_text(name, dos_extended_error(), text, sizeof text)) {
        tell_user(text, "", "");
        return;
    }
    const char *why =
        dos_extended_error() == error_write_protect ? ": the disk is write-protected." : ": access denied.";
    message_box_with("Cannot change the read-only flag of ", name, why, false);
    redraw_list_area();
    cursor_show_again();
}

}  // namespace

void toggle_protect() {
    if (!active_entry_visible() || !bind_active_entry()) return;
    FileEntry &entry = entry_table[active_index];
    std::uint16_t read;
    if (dos_get_attributes(full_path, &read)) attribute_word = read;
    std::uint16_t wanted;
    if (attribute_word == 0 || attribute_word == attr_archive)
        wanted = attr_read_only;
    else if (attribute_word == attr_read_only || attribute_word == (attr_read_only | attr_archive))
        wanted = 0;
    else
        return;
    if (dos_set_attributes(full_path, wanted)) {
        entry.flag_char = flag_of(wanted);
        // The entry as it is now, so that the next act on it knows it as
        // zivo left it: on an image the change is part of what identifies it.
        FindRecord now;
        if (dos_find_first(full_path, attr_hidden | attr_system | attr_directory, &now)) entry.identity = now.identity;
        return;
    }
    // The flag shows what the file really has, not what was asked for.
    if (dos_get_attributes(full_path, &read)) entry.flag_char = flag_of(read);
    report_refusal(full_path);
}

}  // namespace zivo
