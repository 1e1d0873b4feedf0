/*
 * Makes VHD files and checks their structure, working on whole files held in strings. Conversions
 * to and from raw images are left to qemu-img, while a differencing disk is put together field by
 * field. The checker and the builder share the big-endian accessors and sum_of, and both place a
 * block as a sector bitmap followed by its data. The checker gathers faults as lines of text, and
 * returns early where a bad field would make the reads after it meaningless.
 */
#include "vhd_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "fixture.h"

namespace zivo::test {

namespace {

// Reads big-endian, the byte order of VHD fields. The cast to an unsigned byte keeps a char of 80h
// or more from being sign-extended over the higher bytes. Callers make sure that four bytes lie at
// the offset.
std::uint32_t get32(const std::string &b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

std::uint64_t get64(const std::string &b, std::size_t at) {
    return std::uint64_t{get32(b, at)} << 32 | get32(b, at + 4);
}

void put32(std::string &b, std::size_t at, std::uint32_t v) {
    // Goes from the last byte to the first, taking the low byte of v each time, so the highest
    // ends up in front.
    for (int i = 3; i >= 0; --i, v >>= 8) b[at + i] = static_cast<char>(v & 0xFF);
}

void put64(std::string &b, std::size_t at, std::uint64_t v) {
    put32(b, at, static_cast<std::uint32_t>(v >> 32));
    put32(b, at + 4, static_cast<std::uint32_t>(v));
}

// The one's complement of the byte sum, the checksum field's own four left out.
std::uint32_t sum_of(const std::string &record, std::size_t checksum_at) {
    // Because the field's own bytes are skipped, the result is the same whether the field is still
    // zero or already filled, which lets one function serve both checking and building.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < record.size(); ++i)
        if (i < checksum_at || i >= checksum_at + 4) sum += static_cast<std::uint8_t>(record[i]);
    return ~sum;
}

// The block table's mark for a block that has no space in the file.
constexpr std::uint32_t unused = 0xFFFFFFFF;

}  // namespace

bool have_qemu_img() {
    return std::system("{ export PATH=\"$PATH:/usr/sbin:/sbin\"; command -v qemu-img; } >/dev/null 2>&1") ==
           0;
}

void raw_to_vhd(const std::string &raw, const std::string &vhd, const std::string &subformat) {
    // Without force_size qemu-img may round the disk's size to fit a cylinder, head and sector
    // geometry.
    run_tool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
              "subformat=" + subformat + ",force_size=on", raw, vhd});
}

void vhd_to_raw(const std::string &vhd, const std::string &raw) {
    run_tool({"qemu-img", "convert", "-f", "vpc", "-O", "raw", vhd, raw});
}

std::string vhd_structure_faults(const std::string &path) {
    const std::string file = read_file(path);
    std::ostringstream out;
    if (file.size() < 512) return "shorter than a footer\n";
    const std::string footer = file.substr(file.size() - 512);
    if (footer.compare(0, 8, "conectix") != 0) return "no footer at the end\n";
    if (get32(footer, 64) != sum_of(footer, 64)) out << "the footer's checksum is wrong\n";
    const std::uint32_t type = get32(footer, 60);
    const std::uint64_t size = get64(footer, 48);
    const std::uint64_t footer_at = file.size() - 512;
    // A fixed disk is plain data followed by the footer, so there is no header, table or bitmap
    // left to check.
    if (type == 2) {
        if (size > footer_at) out << "the fixed disk's size runs past its footer\n";
        return out.str();
    }
    if (type != 3 && type != 4) return out.str() + "disk type " + std::to_string(type) + "\n";
    if (file.compare(0, 512, footer) != 0) out << "the footer's copy at the start differs from the footer\n";
    const std::uint64_t head_at = get64(footer, 16);
    // The first comparison keeps the unsigned subtraction from wrapping, and together they
    // guarantee a full 1024 bytes for the header.
    if (head_at > footer_at || footer_at - head_at < 1024)
        return out.str() + "the header lies outside the file\n";
    const std::string header = file.substr(head_at, 1024);
    if (header.compare(0, 8, "cxsparse") != 0) return out.str() + "no header cookie\n";
    if (get32(header, 36) != sum_of(header, 36)) out << "the header's checksum is wrong\n";
    const std::uint64_t table_at = get64(header, 16);
    const std::uint32_t entries = get32(header, 28);
    const std::uint32_t block = get32(header, 32);
    // A power of two has a single bit set, so block & (block - 1) is zero. Refusing anything under
    // 512 also keeps zero out of the division below.
    if (block < 512 || (block & (block - 1)) != 0)
        return out.str() + "block size " + std::to_string(block) + "\n";
    const std::uint64_t used = (size + block - 1) / block;
    if (used > entries) out << "the table has " << entries << " entries for " << used << " blocks\n";
    const std::uint64_t table_bytes = (std::uint64_t{entries} * 4 + 511) / 512 * 512;
    if (table_at % 512 != 0 || table_at + table_bytes > footer_at)
        return out.str() + "the table lies outside\n";
    // One bit per sector, rounded up to bytes and then to whole sectors: a 2 MiB block has 4096
    // sectors, so 512 bytes of bitmap, and a span of 512 + 2097152 bytes.
    const std::uint64_t bitmap = ((block / 512 + 7) / 8 + 511) / 512 * 512;
    const std::uint64_t span = bitmap + block;
    // Every range the file's records and blocks take, by start.
    std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> ranges;
    ranges[0] = {512, "the footer's copy"};
    ranges[head_at] = {1024, "the header"};
    ranges[table_at] = {table_bytes, "the table"};
    // Stopping at entries as well as used keeps the reads inside the table, even when it was found
    // too short above.
    for (std::uint64_t i = 0; i < used && i < entries; ++i) {
        const std::uint32_t sector = get32(file, table_at + 4 * i);
        if (sector == unused) continue;
        const std::uint64_t start = std::uint64_t{sector} * 512;
        const std::string name = "block " + std::to_string(i);
        if (start + span > footer_at) {
            out << name << " runs past the footer\n";
            continue;
        }
        // The map holds one range per start, so a second block at the same place is reported here
        // instead of replacing the first.
        if (ranges.count(start) != 0) {
            out << name << " starts where " << ranges[start].second << " does\n";
            continue;
        }
        ranges[start] = {span, name};
        std::uint64_t unmarked = 0, first_unmarked = 0;
        for (std::uint64_t s = 0; s < block / 512; ++s) {
            const std::size_t at = start + bitmap + s * 512;
            // The highest bit of a byte stands for its first sector: sector 10 is in byte 1 under
            // the mask 80h >> 2 = 20h.
            const bool marked = (static_cast<std::uint8_t>(file[start + s / 8]) & (0x80 >> (s % 8))) != 0;
            bool written = false;
            for (std::size_t b = at; b < at + 512 && !written; ++b) written = file[b] != '\0';
            // A marked sector full of zeros is no fault. The count goes up only for written,
            // unmarked sectors, and the first of them is kept for the message.
            if (written && !marked && unmarked++ == 0) first_unmarked = s;
        }
        if (unmarked > 0)
            out << name << ": " << unmarked << " sectors from " << first_unmarked
                << " hold data its bitmap does not mark\n";
    }
    std::uint64_t end = 0;
    std::string before;
    // The map yields ranges by rising start, so a range that begins before the furthest end so far
    // overlaps an earlier one.
    for (const auto &[start, what] : ranges) {
        if (start < end) out << what.second << " lies over " << before << "\n";
        end = std::max(end, start + what.first);
        before = what.second;
    }
    return out.str();
}

void make_differencing_vhd(const std::string &path, const std::string &parent, const std::string &locator,
                           const std::vector<SectorWrite> &writes, std::uint32_t block_size) {
    const std::string parent_file = read_file(parent);
    if (parent_file.size() < 512) throw std::runtime_error("no parent VHD: " + parent);
    const std::string parent_footer = parent_file.substr(parent_file.size() - 512);
    const std::uint64_t size = get64(parent_footer, 48);

    // The file is laid out as footer copy at 0, header at 512, table at 1536, locator, blocks,
    // footer. A 4 MiB disk with 2 MiB blocks needs 2 entries, so the table takes one sector and
    // the locator starts at 2048.
    const std::uint64_t blocks = (size + block_size - 1) / block_size;
    const std::uint64_t table_at = 1536;
    const std::uint64_t table_bytes = (blocks * 4 + 511) / 512 * 512;
    const std::uint64_t locator_at = table_at + table_bytes;
    std::string locator_data;  // UTF-16LE of an ASCII path
    for (const char c : locator) locator_data += std::string{c, '\0'};
    const std::uint64_t locator_space = (locator_data.size() + 511) / 512 * 512;
    const std::uint64_t bitmap = ((block_size / 512 + 7) / 8 + 511) / 512 * 512;

    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    put32(footer, 8, 2);
    put32(footer, 12, 0x00010000);
    put64(footer, 16, 512);
    footer.replace(28, 4, "zivo");
    put64(footer, 40, size);
    put64(footer, 48, size);
    put32(footer, 60, 4);
    for (int i = 0; i < 16; ++i) footer[68 + i] = static_cast<char>(0xA0 + i);
    // The sum covers the other fields, so it is stored once they are all filled in; the header's
    // below follows the same order.
    put32(footer, 64, sum_of(footer, 64));

    std::string header(1024, '\0');
    header.replace(0, 8, "cxsparse");
    put64(header, 8, ~std::uint64_t{0});
    put64(header, 16, table_at);
    put32(header, 24, 0x00010000);
    put32(header, 28, static_cast<std::uint32_t>(blocks));
    put32(header, 32, block_size);
    // Bytes 68 to 83 of a footer are the disk's unique ID; the copy here ties the child to this
    // parent.
    header.replace(40, 16, parent_footer.substr(68, 16));
    put32(header, 576, 0x57327275);  // W2ru
    put32(header, 580, static_cast<std::uint32_t>(locator_space));
    put32(header, 584, static_cast<std::uint32_t>(locator_data.size()));
    put64(header, 592, locator_at);
    put32(header, 36, sum_of(header, 36));

    std::string file = footer + header;
    file.resize(locator_at, '\xFF');  // every table entry unused
    file += locator_data;
    file.resize(locator_at + locator_space, '\0');
    for (const SectorWrite &write : writes) {
        for (std::uint64_t done = 0; done < write.bytes.size(); done += 512) {
            const std::uint64_t at = write.offset + done;
            const std::uint64_t index = at / block_size;
            // The table inside the file records which blocks exist, so a later write to the same
            // block finds the space an earlier one made. Offsets must lie within the disk's size,
            // as index picks the entry directly.
            std::uint32_t sector = get32(file, table_at + 4 * index);
            if (sector == unused) {
                // The file is a whole number of sectors at this point, since the locator was
                // padded and blocks are added whole, so the division is exact. The new bitmap is
                // all zero, which leaves unwritten sectors to the parent.
                sector = static_cast<std::uint32_t>(file.size() / 512);
                put32(file, table_at + 4 * index, sector);
                file.resize(file.size() + bitmap + block_size, '\0');
            }
            const std::uint64_t start = std::uint64_t{sector} * 512;
            // With 2 MiB blocks, offset 2102272 is in block 1 at byte 5120, which is sector 10.
            const std::uint64_t s = at % block_size / 512;
            file[start + s / 8] = static_cast<char>(file[start + s / 8] | (0x80 >> (s % 8)));
            std::string piece = write.bytes.substr(done, 512);
            piece.resize(512, '\0');
            file.replace(start + bitmap + s * 512, 512, piece);
        }
    }
    // The closing footer goes on after the last block, with the same bytes as the copy at the
    // start.
    make_file_with(path, file + footer);
}

}  // namespace zivo::test
