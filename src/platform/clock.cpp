/*
 * Asks the host for the current time, breaks it into local calendar fields and shifts their
 * offsets to DOS numbering.
 */
#include "platform/clock.h"

#include <ctime>

namespace zivo {

void dos_get_date(std::int16_t *day, std::int16_t *month, std::int16_t *year) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    *day = static_cast<std::int16_t>(local.tm_mday);
    *month = static_cast<std::int16_t>(local.tm_mon + 1);
    *year = static_cast<std::int16_t>(local.tm_year + 1900);
}

}  // namespace zivo
