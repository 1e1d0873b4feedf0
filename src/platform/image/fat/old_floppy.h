// Inside the platform only: the floppies of DOS 1.x, whose boot sector has
// no parameter block. The image's size and the media byte that starts its
// FAT give the geometry, as DOS 1.x and 2.x took it. Pure functions, no host
// calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/fat/boot_sector.h"

namespace zivo::fat {

// The bytes from sector 1 on that hold both FAT copies of the largest of them.
constexpr std::size_t old_floppy_fat_bytes = 2048;

// The geometry of a floppy of image_bytes, one of 163,840 (160 KB, media
// FEh), 184,320 (180 KB, FCh), 327,680 (320 KB, FFh) or 368,640 (360 KB,
// FDh), from fats, the size bytes that follow its boot sector: false for
// any other size, when they are fewer than its two FATs take, when the
// first FAT does not start with the media byte of that size and FFh FFh,
// or when the two copies differ.
bool read_old_floppy(std::uint64_t image_bytes, const std::uint8_t *fats, std::size_t size,
                     Geometry *geometry);

}  // namespace zivo::fat
