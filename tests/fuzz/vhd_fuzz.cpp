// Any bytes as a VHD file: the footer at its end and its copy at its start,
// the dynamic header, the block table and the parent locators are parsed
// and checked as the disk checks them; then the file is opened as an image
// drive opens it (with a parent beside it that matches what the header
// asks for) and read, written and opened again. Whatever the records claim,
// a check that passes leaves every block inside the file, every read of an
// opened disk succeeds, what is written reads back, and the file a write
// leaves opens again and reads the same.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/image_disks.h"
#include "platform/image/vhd/big_endian.h"
#include "platform/image/vhd/vhd_format.h"

namespace {

using namespace zivo;
using namespace zivo::vhd;

void check(bool condition) {
    if (!condition) std::abort();
}

void write_file(const std::string &path, const std::uint8_t *data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0);
    check(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
}

std::string made_folder;

void remove_folder() {
    ::unlink((made_folder + "/child.vhd").c_str());
    ::unlink((made_folder + "/base.vhd").c_str());
    ::rmdir(made_folder.c_str());
}

// A folder of its own for the child and its parent, removed at the exit.
const std::string &folder() {
    if (made_folder.empty()) {
        char name[] = "/tmp/vhd_fuzz.XXXXXX";
        check(::mkdtemp(name) != nullptr);
        made_folder = name;
        std::atexit(remove_folder);
    }
    return made_folder;
}

// The records as the disk parses them; the header of a dynamic or
// differencing disk when they pass, else false.
bool parse(const std::uint8_t *data, std::size_t size, Footer *footer, Header *header) {
    std::uint64_t footer_at = 0;
    bool found = false;
    for (const std::size_t length : {footer_bytes, footer_bytes - 1})
        if (!found && size >= length && parse_footer(data + size - length, length, footer) == Check::ok) {
            found = true;
            footer_at = size - length;
        }
    if (!found && size >= footer_bytes && parse_footer(data, footer_bytes, footer) == Check::ok) {
        found = footer->disk_type != fixed_disk;
        footer_at = size;
    }
    if (!found || footer->disk_type == fixed_disk) return false;
    if (footer->data_offset > size || size - footer->data_offset < header_bytes) return false;
    if (parse_header(data + footer->data_offset, header) != Check::ok) return false;
    if (check_dynamic(*footer, *header, footer_at) != Check::ok) return false;
    const std::uint64_t used = table_entries_used(footer->current_size, header->block_size);
    check(used <= most_table_entries);
    check(header->table_offset + used * 4 <= footer_at);
    std::uint64_t end = 0;
    if (check_table(data + header->table_offset, used, *footer, *header, footer_at, &end) != Check::ok)
        return false;
    check(end % sector_bytes == 0 && end <= footer_at + sector_bytes);
    const std::uint64_t span = std::uint64_t{bitmap_bytes(header->block_size)} + header->block_size;
    for (std::uint64_t i = 0; i < used; ++i) {
        const std::uint32_t sector = load_be32(data + header->table_offset + 4 * i);
        if (sector != unused_block) check(std::uint64_t{sector} * sector_bytes + span <= footer_at);
    }
    for (const Locator &locator : header->locators) {
        if (locator.offset > size || size - locator.offset < locator.length || locator.length > 8192)
            continue;
        std::string path;
        if (relative_parent_path(data + locator.offset, locator.length, &path) != Check::ok) continue;
        check(!path.empty() && path[0] != '/' && path.find('\0') == std::string::npos &&
              path.find("//") == std::string::npos);
    }
    return true;
}

// A fixed parent of the size and unique ID the child asks for, its bytes a pattern.
void make_parent(const Footer &child, const Header &header) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(child.current_size) + footer_bytes);
    for (std::size_t i = 0; i < child.current_size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::uint8_t *f = bytes.data() + child.current_size;
    std::memcpy(f, "conectix", 8);
    store_be64(f + 16, ~std::uint64_t{0});
    store_be64(f + 48, child.current_size);
    store_be32(f + 60, fixed_disk);
    std::memcpy(f + 68, header.parent_id, 16);
    store_be32(f + 64, checksum(f, footer_bytes, 64));
    write_file(folder() + "/base.vhd", bytes.data(), bytes.size());
}

// The first MiB of the disk, read in uneven pieces: each read succeeds.
std::vector<std::uint8_t> read_start(fat::Disk &disk) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(disk.bytes(), 1 << 20));
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t at = 0; at < size; at += 3001)
        check(disk.read(at, bytes.data() + at, std::min<std::size_t>(3001, size - at)) == fat::Result::ok);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Footer footer;
    Header header;
    const bool sparse = parse(data, size, &footer, &header);
    if (sparse && footer.disk_type == differencing_disk && footer.current_size <= (1 << 20))
        make_parent(footer, header);
    else
        ::unlink((folder() + "/base.vhd").c_str());

    const std::string path = folder() + "/child.vhd";
    write_file(path, data, size);
    fat::Result result = fat::Result::ok;
    std::shared_ptr<fat::Disk> disk = image::open_image_disk(path, &result);
    if (disk == nullptr) {
        check(result != fat::Result::ok);
        return 0;
    }
    check(result == fat::Result::ok);
    read_start(*disk);
    // Writes to a VHD (a file without a footer is a raw disk, not fuzzed
    // here) whose blocks are small enough to take new ones quickly.
    const bool vhd = (size >= 8 && std::memcmp(data, "conectix", 8) == 0) ||
                     (size >= 512 && std::memcmp(data + size - 512, "conectix", 8) == 0) ||
                     (size >= 511 && std::memcmp(data + size - 511, "conectix", 8) == 0);
    const bool small_blocks = !sparse || header.block_size <= (1 << 20);
    if (!vhd || !disk->writable() || disk->bytes() < 8192 || !small_blocks) return 0;
    std::uint8_t pattern[1536];
    for (std::size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const std::uint64_t offsets[] = {0, disk->bytes() / 2 / 512 * 512 + 100, disk->bytes() - sizeof pattern};
    for (const std::uint64_t at : offsets) {
        if (disk->write(at, pattern, sizeof pattern) != fat::Result::ok) return 0;
        std::uint8_t back[sizeof pattern];
        check(disk->read(at, back, sizeof back) == fat::Result::ok);
        check(std::memcmp(back, pattern, sizeof pattern) == 0);
    }
    check(disk->flush() == fat::Result::ok);
    const std::vector<std::uint8_t> written = read_start(*disk);
    disk.reset();
    disk = image::open_image_disk(path, &result);
    check(disk != nullptr);
    check(read_start(*disk) == written);
    for (const std::uint64_t at : offsets) {
        std::uint8_t back[sizeof pattern];
        check(disk->read(at, back, sizeof back) == fat::Result::ok);
        check(std::memcmp(back, pattern, sizeof pattern) == 0);
    }
    return 0;
}
