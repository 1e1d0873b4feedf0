// Any bytes as a settings file: the reader never reads past them, stops
// cleanly, and reads at most eight values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "control/settings.h"
#include "zivo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<char> copy(data, data + size);
    std::FILE *file = size == 0 ? std::fopen("/dev/null", "r") : ::fmemopen(copy.data(), copy.size(), "r");
    if (file == nullptr) return 0;
    zivo::Settings values;
    const int read = zivo::read_settings(file, &values);
    std::fclose(file);
    if (read < 0 || read > zivo::settings_count) std::abort();
    return 0;
}
