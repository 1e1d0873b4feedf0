// What the tests of image drives share: searches collected whole, the texts
// of the built-in copy, and an environment in which only the built-in
// interpreter runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "platform/files.h"

namespace zivo::image_test {

constexpr std::uint8_t every = attr_read_only | attr_hidden | attr_system | attr_directory;
constexpr std::uint16_t key_space = 0x3920;
constexpr std::uint16_t key_y = 0x1579;
constexpr std::uint16_t key_n = 0x316E;
constexpr const char *press_any_key = "Press any key to continue . . .\n";
constexpr const char *one_copied = "        1 file(s) copied\n";
constexpr const char *none_copied = "        0 file(s) copied\n";

struct Listing {
    std::vector<FindRecord> records;
    std::int16_t ended = 0;  // the error the search ended with
};

inline Listing find_all(const std::string &pattern, std::uint8_t mask = every) {
    Listing listing;
    FindRecord record{};
    for (bool found = dos_find_first(pattern.c_str(), mask, &record); found; found = dos_find_next(&record))
        listing.records.push_back(record);
    listing.ended = dos_extended_error();
    return listing;
}

inline std::vector<std::string> names_of(const Listing &listing) {
    std::vector<std::string> names;
    for (const FindRecord &record : listing.records) names.emplace_back(record.name);
    return names;
}

// Environment variables set for a test and put back as they were after it.
class KeptEnvironment {
public:
    explicit KeptEnvironment(std::initializer_list<const char *> names) {
        for (const char *name : names) {
            const char *value = std::getenv(name);
            saved_.emplace_back(name, value != nullptr ? value : "", value != nullptr);
        }
    }
    ~KeptEnvironment() {
        for (const auto &[name, value, set] : saved_) {
            if (set)
                ::setenv(name.c_str(), value.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    KeptEnvironment(const KeptEnvironment &) = delete;
    KeptEnvironment &operator=(const KeptEnvironment &) = delete;

private:
    std::vector<std::tuple<std::string, std::string, bool>> saved_;
};

}  // namespace zivo::image_test
