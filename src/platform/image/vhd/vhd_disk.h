// Inside the platform only: the disk a VHD file holds, as a fat::Disk.
// A fixed disk is the bytes before its footer; a dynamic one is read through
// its block table and written in place or into new blocks at the end of the
// file, in an order that a kill at any write survives; a differencing one is
// only read, through to its parent where it holds no sector.
#pragma once

#include <memory>
#include <string>

#include "platform/image/fat/disk.h"

namespace zivo::vhd {

// Whether the open file ends (or, as a dynamic disk's copy, starts) with a
// VHD footer, valid or not: a file with neither is no VHD.
bool looks_like_vhd(int fd);

// The disk of the VHD file open as fd at path (for its folder, where a
// differencing disk's parent is looked for), writable as the file was
// opened. The disk owns fd. nullptr, fd closed, with *result: not_fat for
// a damaged file (checksums, records or blocks out of place, the footer
// bad at both ends), parent_missing, parent_mismatch or parent_link for a
// differencing disk whose parent cannot be used. A dynamic disk whose
// footer at the end is bad and whose copy at the start is good is only read.
std::shared_ptr<fat::Disk> open_vhd_disk(int fd, bool writable, const std::string &path, fat::Result *result);

}  // namespace zivo::vhd
