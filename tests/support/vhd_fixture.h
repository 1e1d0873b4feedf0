// VHD files for the tests of image drives: fixed and dynamic disks made
// from raw images with qemu-img, differencing disks built here from the
// format's layout (qemu-img makes none), and a check of a VHD's structure
// written apart from the program's own reading of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zivo::test {

// Whether qemu-img is installed.
bool have_qemu_img();

// qemu-img convert of a raw image to a VHD ("fixed" or "dynamic", its size
// the raw image's own), and of a VHD back to a raw image. Throw on failure.
void raw_to_vhd(const std::string &raw, const std::string &vhd, const std::string &subformat);
void vhd_to_raw(const std::string &vhd, const std::string &raw);

// What is wrong with a VHD file's structure, one line each; "" when
// nothing is: the footer at the end and its copy at the start (equal, with
// their checksums), the dynamic header and its checksum, the block table's
// entries inside the file and over no record nor other block, and a bitmap
// bit set for every sector of a block that holds other than zeros.
std::string vhd_structure_faults(const std::string &path);

// Bytes written into a differencing disk at an offset, both whole sectors.
struct SectorWrite {
    std::uint64_t offset;
    std::string bytes;
};

// Builds a differencing VHD at path whose parent is the VHD at parent (its
// size and unique ID), with a relative locator that holds locator as
// stored (such as ".\\base.vhd"), blocks of block_size, and the writes in
// it; every other sector is the parent's.
void make_differencing_vhd(const std::string &path, const std::string &parent, const std::string &locator,
                           const std::vector<SectorWrite> &writes, std::uint32_t block_size = 1u << 21);

}  // namespace zivo::test
