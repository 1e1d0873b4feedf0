// The aliases a directory of host names gets from assign_short_names, for
// the tests that compare names against them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zivo::test {

// The aliases of the names, in their order.
std::vector<std::string> assign_aliases(const std::vector<std::string> &names);

// The same by host name.
std::map<std::string, std::string> alias_map(const std::vector<std::string> &names);

}  // namespace zivo::test
