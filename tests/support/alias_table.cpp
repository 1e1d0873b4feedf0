/*
 * Hands the whole list of names to assign_short_names in one call and returns the aliases as
 * strings, in list order or keyed by host name.
 */
#include "alias_table.h"

#include "platform/host/aliases.h"

namespace zivo::test {

std::vector<std::string> assign_aliases(const std::vector<std::string> &names) {
    std::vector<const char *> pointers;
    for (const std::string &name : names) pointers.push_back(name.c_str());
    std::vector<char[short_name_size]> aliases(names.size());
    assign_short_names(pointers.data(), pointers.size(), aliases.data());
    return std::vector<std::string>(aliases.begin(), aliases.end());
}

std::map<std::string, std::string> alias_map(const std::vector<std::string> &names) {
    const std::vector<std::string> aliases = assign_aliases(names);
    std::map<std::string, std::string> result;
    // A name listed twice keeps the alias of its last place.
    for (std::size_t i = 0; i < names.size(); ++i) result[names[i]] = aliases[i];
    return result;
}

}  // namespace zivo::test
