/*
 * Builds a DOS name from an entry's blank-padded name and extension, and joins it to
 * listed_directory in full_path.
 */
#include <cstring>

#include "actions/actions.h"
#include "zivo.h"

namespace zivo {

std::size_t entry_dos_name(const FileEntry &entry, char *name) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < 8 && entry.name[i] != '\0' && entry.name[i] != ' '; ++i)
        name[length++] = entry.name[i];
    // Three blanks stand for no extension, and then the dot is left out too.
    if (std::strcmp(entry.ext, "   ") != 0) {
        name[length++] = '.';
        for (std::size_t i = 0; i < 3 && entry.ext[i] != '\0' && entry.ext[i] != ' '; ++i)
            name[length++] = entry.ext[i];
    }
    name[length] = '\0';
    return length;
}

bool build_full_path(std::int16_t index) {
    char name[short_name_size];
    const std::size_t length = entry_dos_name(entry_table[index], name);
    const std::size_t directory_length = std::strlen(listed_directory);
    // The 1 is for the terminator: "C:\UTIL\" and "READ.ME" need 8 + 7 + 1 = 16 bytes.
    if (directory_length + length + 1 > sizeof full_path) {
        full_path[0] = '\0';
        return false;
    }
    std::memcpy(full_path, listed_directory, directory_length);
    std::memcpy(full_path + directory_length, name, length + 1);
    return true;
}

}  // namespace zivo
