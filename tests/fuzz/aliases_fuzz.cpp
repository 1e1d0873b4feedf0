// Any set of host names (NUL-separated): every alias is a valid 8.3 name of
// printable characters, unique, and the same whatever the order of the names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/aliases.h"
#include "platform/short_names.h"

namespace {

// Keyed by host name, so results for the same names in different orders can be compared with ==.
// The pointers borrow from `names`, which must stay unchanged during the call.
std::map<std::string, std::string> aliases_of(const std::vector<std::string> &names) {
    std::vector<const char *> pointers;
    for (const std::string &name : names) pointers.push_back(name.c_str());
    std::vector<std::array<char, zivo::short_name_size>> aliases(names.size());
    zivo::assign_short_names(pointers.data(), pointers.size(),
                             reinterpret_cast<char(*)[zivo::short_name_size]>(aliases.data()));
    std::map<std::string, std::string> result;
    for (std::size_t i = 0; i < names.size(); ++i) result[names[i]] = aliases[i].data();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::set<std::string> unique;
    std::string name;
    // Runs one step past the data so that a last name without a NUL is kept too: "a\0b" gives "a"
    // at i = 1 and "b" at i = 3.
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            // Names that no directory entry can have are dropped, and the set removes duplicates,
            // which one directory can't hold either.
            if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos)
                unique.insert(name);
            name.clear();
        } else {
            name += static_cast<char>(data[i]);
        }
    }
    std::vector<std::string> names(unique.begin(), unique.end());
    const auto forward = aliases_of(names);
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    if (aliases_of(reversed) != forward) std::abort();
    std::set<std::string> seen;
    for (const auto &[host, alias] : forward) {
        if (!zivo::is_valid_short_name(alias.c_str())) std::abort();
        // Unsigned, since bytes from 0x80 up could be negative as plain char and would then fail
        // the test against ' '.
        for (unsigned char c : alias)
            if (c <= ' ' || c == 0x7F) std::abort();
        if (!seen.insert(alias).second) std::abort();
    }
    return 0;
}
