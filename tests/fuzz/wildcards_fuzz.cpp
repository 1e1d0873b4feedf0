// Any pattern against any name: FCB forms stay in their eleven characters,
// "*.*" matches every name, and a valid short name matches itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/short_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::size_t split = input.find('\0');
    const std::string pattern = input.substr(0, split);
    const std::string name = split == std::string::npos ? "" : input.substr(split + 1);
    const std::string clean_name = name.substr(0, name.find('\0'));
    char fcb[zivo::fcb_name_size + 1];
    fcb[zivo::fcb_name_size] = 'X';
    zivo::pattern_to_fcb(pattern.c_str(), fcb);
    zivo::short_name_to_fcb(clean_name.c_str(), fcb);
    if (fcb[zivo::fcb_name_size] != 'X') std::abort();
    zivo::matches_pattern(pattern.c_str(), clean_name.c_str());
    if (zivo::is_valid_short_name(clean_name.c_str())) {
        if (!zivo::matches_pattern("*.*", clean_name.c_str())) std::abort();
        if (!zivo::matches_pattern(clean_name.c_str(), clean_name.c_str())) std::abort();
    }
    return 0;
}
