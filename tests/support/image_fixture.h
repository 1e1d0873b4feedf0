// What the tests of image drives share: searches collected whole, the texts
// of the built-in copy, and an environment in which only the built-in
// interpreter runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "dos_fixture.h"
#include "fixture.h"
#include "keys.h"
#include "platform/files.h"

namespace zivo::image_test {

constexpr std::uint8_t every = test::all_but_volumes;
using test::key_n;
using test::key_space;
using test::key_y;
using test::none_copied;
using test::one_copied;
using test::press_any_key;

struct Listing {
    std::vector<FindRecord> records;
    std::int16_t ended = 0;  // the error the search ended with
};

inline Listing find_all(const std::string &pattern, std::uint8_t mask = every) {
    Listing listing{test::find_all(pattern, mask)};
    listing.ended = dos_extended_error();
    return listing;
}

inline std::vector<std::string> names_of(const Listing &listing) { return test::names_of(listing.records); }

using test::KeptEnvironment;

}  // namespace zivo::image_test
