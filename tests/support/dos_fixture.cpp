/*
 * Runs the DOS search and directory calls and turns what they give into vectors and strings that
 * tests can compare.
 */
#include "dos_fixture.h"

#include "platform/drives.h"

namespace zivo::test {

std::vector<FindRecord> find_all(const std::string &pattern, std::uint8_t mask) {
    std::vector<FindRecord> found;
    FindRecord record{};
    // The same record carries the search on, so each find is copied before dos_find_next.
    for (bool more = dos_find_first(pattern.c_str(), mask, &record); more; more = dos_find_next(&record))
        found.push_back(record);
    return found;
}

std::vector<std::string> names_of(const std::vector<FindRecord> &records) {
    std::vector<std::string> names;
    for (const FindRecord &record : records) names.emplace_back(record.name);
    return names;
}

std::string current_directory(std::int16_t drive) {
    char out[dos_max_path];
    return dos_get_directory(drive, out, sizeof out) ? out : "<fails>";
}

}  // namespace zivo::test
