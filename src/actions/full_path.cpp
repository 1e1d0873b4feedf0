#include <cstring>

#include "actions/actions.h"
#include "zivo.h"

namespace zivo {

bool build_full_path(std::int16_t index) {
    const FileEntry &entry = entry_table[index];
    char name[13];
    std::size_t length = 0;
    for (std::size_t i = 0; i < 8 && entry.name[i] != '\0' && entry.name[i] != ' '; ++i)
        name[length++] = entry.name[i];
    if (std::strcmp(entry.ext, "   ") != 0) {
        name[length++] = '.';
        for (std::size_t i = 0; i < 3 && entry.ext[i] != '\0' && entry.ext[i] != ' '; ++i)
            name[length++] = entry.ext[i];
    }
    name[length] = '\0';
    const std::size_t directory_length = std::strlen(listed_directory);
    if (directory_length + length + 1 > sizeof full_path) {
        full_path[0] = '\0';
        return false;
    }
    std::memcpy(full_path, listed_directory, directory_length);
    std::memcpy(full_path + directory_length, name, length + 1);
    return true;
}

}  // namespace zivo
