// Any bytes as a whole volume image, opened as an image drive opens it: every
// folder is read (to a few levels, as deep as a path might go) and every file
// along its chain; then a file is written into the root, the first file found
// there deleted, another's attribute changed and the rest deleted in one
// hold, as an F10 does. Whatever the boot sector, the FAT and the folders
// claim, each read and write ends, stays inside the image and gives no
// cluster twice.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/image/fat/entry_writes.h"
#include "platform/image/fat/volume.h"

namespace {

using namespace zivo::fat;

void check(bool condition) {
    if (!condition) std::abort();
}

void read_file(const std::shared_ptr<Volume> &volume, const ShortEntry &entry) {
    FileReader reader(volume, entry.first_cluster, entry.size);
    std::uint8_t buffer[4096];
    std::uint64_t total = 0;
    for (long got; (got = reader.read(buffer, sizeof buffer)) > 0;) total += static_cast<std::uint64_t>(got);
    check(total <= entry.size);
}

void read_folder(const std::shared_ptr<Volume> &volume, std::uint32_t first, int depth,
                 std::uint32_t *budget) {
    FolderReader reader(volume, first);
    FolderEntry entry;
    std::uint32_t last_slot = 0;
    bool any = false;
    while (*budget > 0 && reader.next(&entry) == FolderReader::Read::entry) {
        --*budget;
        check(!any || entry.slot > last_slot);
        check(entry.slot < max_folder_slots);
        any = true;
        last_slot = entry.slot;
        const std::string name = entry.entry.name;
        if (name == "." || name == "..") continue;
        if ((entry.entry.attribute & 0x10) != 0) {
            if (depth < 3) read_folder(volume, entry.entry.first_cluster, depth + 1, budget);
        } else {
            read_file(volume, entry.entry);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const int fd = ::memfd_create("image", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Result result = Result::ok;
    for (int partition = 0; partition <= 1; ++partition) {
        const std::shared_ptr<Volume> volume = Volume::open(path, partition, &result, {4096, 512, 2});
        if (volume == nullptr) {
            check(result != Result::ok);
            continue;
        }
        std::uint32_t budget = 2000;
        read_folder(volume, 0, 0, &budget);
        std::uint32_t free_clusters = 0;
        if (volume->free_clusters(&free_clusters) == Result::ok)
            check(free_clusters <= volume->geometry().cluster_count);
        check(volume->data_bytes_read() <= std::uint64_t{2000 + 2000} * 4096 * 128 * 4);

        NewFile file;
        if (begin_new_file(volume, 0, "A Fuzzed Name.txt", nullptr, 0, file) == Result::ok) {
            std::uint8_t bytes[3000];
            std::memset(bytes, 'z', sizeof bytes);
            if (write_new_file(file, bytes, sizeof bytes) == Result::ok) commit_new_file(file, 0, 0x20);
            abandon_new_file(file);
        }
        FolderReader reader(volume, 0);
        FolderEntry entry;
        int changed = 0;
        while (changed < 2 && reader.next(&entry) == FolderReader::Read::entry) {
            if ((entry.entry.attribute & 0x10) != 0) continue;
            if (changed++ == 0)
                delete_entry(*volume, reader.folder(), entry);
            else
                set_entry_attribute(*volume, reader.folder(), entry, 0x21);
        }
        // The rest of the root's files deleted in one hold, as an F10 does.
        if (volume->hold() == Result::ok) {
            FolderReader rest(volume, 0);
            for (int deleted = 0; deleted < 8 && rest.next(&entry) == FolderReader::Read::entry;)
                if ((entry.entry.attribute & 0x10) == 0 &&
                    delete_entry(*volume, rest.folder(), entry) == Result::ok)
                    ++deleted;
            volume->release();
        }
        if (volume->free_clusters(&free_clusters) == Result::ok)
            check(free_clusters <= volume->geometry().cluster_count);
    }
    ::close(fd);
    return 0;
}
