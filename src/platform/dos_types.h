// The ground floor of the platform: the DOS attribute bits and the DOS
// error codes that every service, and every kind of drive, speaks.
#pragma once

#include <cstdint>

namespace zivo {

// DOS attribute bits.
constexpr std::uint8_t attr_read_only = 1;
constexpr std::uint8_t attr_hidden = 2;
constexpr std::uint8_t attr_system = 4;
constexpr std::uint8_t attr_volume = 8;
constexpr std::uint8_t attr_directory = 16;
constexpr std::uint8_t attr_archive = 32;

// DOS extended error codes (INT 21h 59h) that a failed service leaves.
constexpr std::int16_t error_file_not_found = 2;
constexpr std::int16_t error_path_not_found = 3;
constexpr std::int16_t error_access_denied = 5;
constexpr std::int16_t error_no_more_files = 18;
constexpr std::int16_t error_write_protect = 19;
constexpr std::int16_t error_not_ready = 21;          // the drive's folder or image is missing
constexpr std::int16_t error_data = 23;               // a FAT chain breaks where it is read
constexpr std::int16_t error_not_fat = 26;            // an image whose boot sector cannot be trusted
constexpr std::int16_t error_sharing_violation = 32;  // another program holds a lock on the image
constexpr std::int16_t error_disk_full = 39;
constexpr std::int16_t error_file_exists = 80;
constexpr std::int16_t error_cannot_make = 82;  // no temporary file can be made beside the name
// Codes of zivo's own, above every code DOS gives, so that none is taken
// for a DOS error: a name that is a device, FIFO or socket; writes to a FAT
// image that it cannot take, a folder with no room for another entry (a full
// root folder, or 65,536 slots) and a file of 4 GiB or more.
constexpr std::int16_t error_not_a_file = 0x100;
constexpr std::int16_t error_folder_full = 0x101;
constexpr std::int16_t error_file_too_large = 0x102;

}  // namespace zivo
