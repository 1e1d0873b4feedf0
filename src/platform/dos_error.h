// Inside the platform only: the DOS error code that the last failed service
// left, for dos_extended_error, and the DOS code of a host errno.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/dos_types.h"

namespace zivo {

inline std::int16_t last_error = 0;

// Leaves the code as the last error; returns false, for a failing service.
inline bool fail_with(std::int16_t code) {
    last_error = code;
    return false;
}

// The DOS error code for a host errno; fallback where DOS has none.
inline std::int16_t dos_error_of(int error, std::int16_t fallback) {
    switch (error) {
        case ENOENT:
            return error_file_not_found;
        case ENOTDIR:
            return error_path_not_found;
        case EACCES:
        case EPERM:
            return error_access_denied;
        case EROFS:
            return error_write_protect;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return error_disk_full;
        case EEXIST:
            return error_file_exists;
        default:
            return fallback;
    }
}

}  // namespace zivo
