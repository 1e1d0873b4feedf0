#include "actions/actions.h"
#include "actions/cursor.h"
#include "platform/files.h"
#include "zivo.h"

namespace zivo {

void toggle_protect() {
    if (!active_entry_visible() || !build_full_path(active_index)) return;
    FileEntry &entry = entry_table[active_index];
    std::uint16_t read;
    if (dos_get_attributes(full_path, &read)) attribute_word = read;
    if (attribute_word == 0 || attribute_word == attr_archive) {
        dos_set_attributes(full_path, attr_read_only);
        entry.flag_char = '+';
    } else if (attribute_word == attr_read_only || attribute_word == (attr_read_only | attr_archive)) {
        dos_set_attributes(full_path, 0);
        entry.flag_char = ' ';
    }
}

}  // namespace zivo
