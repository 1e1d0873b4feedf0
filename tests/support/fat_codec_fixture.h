// What the tests of the FAT codec's writes share: the three kinds of FAT as
// mkfs.fat makes them, volumes opened through the codec, entries found by
// name, a log of the writes and flushes a volume makes (to replay a prefix
// of them as a kill would leave the image), the image's bytes to look into
// and damage, and what fsck.fat may find after a kill.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/image/fat/boot_sector.h"
#include "platform/image/fat/entry_writes.h"
#include "platform/image/fat/volume.h"

namespace zivo::fat_test {

using test::FatImage;

struct FatKind {
    const char *name;
    int kilobytes;
    std::vector<std::string> options;
};
// FAT12 and FAT16 hold their FAT whole; this FAT32 one (316 KB of FAT) is
// read and written in windows.
inline const FatKind fat_kinds[] = {
    {"FAT12", 1440, {"-F", "12"}},
    {"FAT16", 16384, {"-F", "16", "-s", "4"}},
    {"FAT32", 40000, {"-F", "32", "-s", "1"}},
};

inline std::shared_ptr<fat::Volume> open_volume(const std::string &path, fat::FatLimits limits = {}) {
    fat::Result result = fat::Result::broken;
    auto volume = fat::Volume::open(path, 0, &result, limits);
    EXPECT_EQ(result, fat::Result::ok) << path;
    return volume;
}

// The entry of a folder (0 for the root) by its long or its short name.
inline bool find_entry(const std::shared_ptr<fat::Volume> &volume, std::uint32_t folder,
                       const std::string &name, fat::FolderEntry *found, std::uint32_t *folder_id = nullptr) {
    fat::FolderReader reader(volume, folder);
    while (reader.next(found) == fat::FolderReader::Read::entry) {
        if (name == found->entry.name || (found->has_long_name && name == found->long_name)) {
            if (folder_id != nullptr) *folder_id = reader.folder();
            return true;
        }
    }
    return false;
}

// Host files of those names and contents, copied into the image's root in one mcopy.
inline void put_files(const FatImage &image, const std::string &host_dir,
                      const std::vector<std::pair<std::string, std::string>> &files) {
    std::vector<std::string> argv{"mcopy", "-i", image.mtools()};
    for (const auto &[name, content] : files) {
        test::make_file_with(host_dir + "/" + name, content);
        argv.push_back(host_dir + "/" + name);
    }
    argv.push_back("::/");
    test::run_tool(argv);
}

inline std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char &c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return bytes;
}

// Every write and flush a volume makes, with the bytes written.
struct IoRecord {
    std::uint64_t offset = 0;
    std::string bytes;
    bool flush = false;
};
struct IoLog {
    std::vector<IoRecord> records;
    void attach(fat::Volume &volume) {
        volume.observe_io([this](const fat::IoEvent &event) {
            IoRecord record;
            record.offset = event.offset;
            record.flush = event.size == 0;
            if (event.data != nullptr)
                record.bytes.assign(reinterpret_cast<const char *>(event.data), event.size);
            records.push_back(std::move(record));
        });
    }
    std::size_t writes() const {
        std::size_t n = 0;
        for (const IoRecord &r : records) n += r.flush ? 0 : 1;
        return n;
    }
    std::size_t flushes() const { return records.size() - writes(); }
    // The image as a kill after the first `count` writes leaves it.
    std::string replayed(std::string image, std::size_t count) const {
        for (const IoRecord &r : records) {
            if (r.flush) continue;
            if (count-- == 0) break;
            image.replace(static_cast<std::size_t>(r.offset), r.bytes.size(), r.bytes);
        }
        return image;
    }
    // Makes the image file at path what a kill after each write in turn
    // leaves, from `before`, and calls check with the count of writes made.
    void replay_each(const std::string &before, const std::string &path,
                     const std::function<void(std::size_t)> &check) const {
        test::make_file_with(path, before);
        check(0);
        std::size_t made = 0;
        for (const IoRecord &r : records) {
            if (r.flush) continue;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, r.bytes.data(), r.bytes.size(), static_cast<off_t>(r.offset)),
                      static_cast<ssize_t>(r.bytes.size()));
            ::close(fd);
            check(++made);
        }
    }
};

// What fsck.fat -n says of an image beyond what a kill in the middle of a
// write may leave: the dirty bit, lost clusters, a wrong free count, FAT
// copies that differ (the first one used), and long-name slots whose file
// is gone. "" when it says nothing else.
inline std::string unexpected_fsck(const std::string &path) {
    std::string text;
    try {
        text = test::run_tool({"sh", "-c", "fsck.fat -n '" + path + "' 2>&1; true"});
    } catch (const std::exception &e) {
        return e.what();
    }
    static const char *const allowed[] = {
        "fsck.fat ",
        "Dirty bit is set",
        "Automatically removing dirty bit",
        "Reclaimed ",
        "Free cluster summary wrong",
        "Auto-correcting",
        "FATs differ",
        "Orphaned long file name part",
        "Auto-deleting",
        "Leaving filesystem unchanged",
        "Using first FAT",
        "Perform changes",
        // FAT32's backup boot sector keeps the state byte clean.
        "differences between boot sector and its backup",
        "mostly harmless",
        "  65:01/00",
        "Not automatically fixing this",
    };
    std::istringstream lines(text);
    std::string unexpected;
    for (std::string line; std::getline(lines, line);) {
        if (test::trimmed(line).empty() || line.rfind(path + ":", 0) == 0) continue;
        bool ok = false;
        for (const char *a : allowed) ok = ok || line.find(a) != std::string::npos;
        if (!ok) unexpected += line + "\n";
    }
    return unexpected;
}

// The bytes of an image to look into and damage: its FAT entries (in every
// copy) and its folder entries. Only the image's first part is held, up to
// a megabyte of its data area, where the tests' files lie.
class FatBytes {
public:
    explicit FatBytes(const std::string &path) : path_(path) {
        bytes_ = part(0, 512);
        EXPECT_TRUE(fat::read_boot_sector(at(0), bytes_.size(), 0, &geometry));
        bytes_ = part(0, std::uint64_t{geometry.first_data_sector} * geometry.bytes_per_sector + (1u << 20));
    }
    void save() const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(::pwrite(fd, bytes_.data(), bytes_.size(), 0), static_cast<ssize_t>(bytes_.size()));
        ::close(fd);
    }
    std::string part(std::uint64_t offset, std::uint64_t size) const {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        ::close(fd);
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }
    const std::string &bytes() const { return bytes_; }
    std::uint8_t *at(std::uint64_t offset) {
        return reinterpret_cast<std::uint8_t *>(bytes_.data()) + offset;
    }

    std::uint64_t fat_offset(std::uint32_t copy = 0) const {
        return (std::uint64_t{geometry.first_fat_sector} + std::uint64_t{copy} * geometry.fat_sectors) *
               geometry.bytes_per_sector;
    }
    std::uint32_t link(std::uint32_t cluster) {
        return fat::fat_entry(at(fat_offset()), std::size_t{geometry.fat_sectors} * geometry.bytes_per_sector,
                              geometry.type, cluster);
    }
    void set_link(std::uint32_t cluster, std::uint32_t value) {
        for (std::uint32_t copy = 0; copy < geometry.fat_count; ++copy)
            fat::set_fat_entry(at(fat_offset(copy)),
                               std::size_t{geometry.fat_sectors} * geometry.bytes_per_sector, geometry.type,
                               cluster, value);
    }
    std::vector<std::uint32_t> chain(std::uint32_t first) {
        std::vector<std::uint32_t> clusters{first};
        for (std::uint32_t c = link(first);
             c >= 2 && c - 2 < geometry.cluster_count && clusters.size() < 100000; c = link(c))
            clusters.push_back(c);
        return clusters;
    }
    // The slot of a root entry by its eleven stored name bytes.
    std::uint64_t root_entry(const std::string &raw_name) {
        const std::uint64_t from = fat_offset(geometry.fat_count);
        for (std::uint64_t offset = from; offset + 32 <= bytes_.size(); offset += 32)
            if (std::memcmp(at(offset), raw_name.data(), 11) == 0 && at(offset)[11] != 0x0F) return offset;
        ADD_FAILURE() << "no entry " << raw_name;
        return 0;
    }
    void set_first_cluster(std::uint64_t entry, std::uint32_t cluster) {
        at(entry)[26] = static_cast<std::uint8_t>(cluster);
        at(entry)[27] = static_cast<std::uint8_t>(cluster >> 8);
        if (geometry.type == fat::FatType::fat32) {
            at(entry)[20] = static_cast<std::uint8_t>(cluster >> 16);
            at(entry)[21] = static_cast<std::uint8_t>(cluster >> 24);
        }
    }
    std::uint32_t end_of_chain() const { return fat::end_of_chain(geometry.type); }

    fat::Geometry geometry{};

private:
    std::string path_;
    std::string bytes_;
};

}  // namespace zivo::fat_test
