// The system clock as DOS gives it.
#pragma once

#include <cstdint>

namespace zivo {

// Today's local date: day 1 to 31, month 1 to 12, year with four digits.
void dos_get_date(std::int16_t *day, std::int16_t *month, std::int16_t *year);

}  // namespace zivo
