// Measures the FAT codec's writes into an image file, as the image drive
// makes them:
//   fat_writes_bench copy IMAGE HOST_FILE NAME
//     copies a host file into the image's root (read 64 KiB at a time, its
//     size known before, as a copy does) and prints the seconds it took, the
//     writes and flushes it made and the peak memory of the process;
//   fat_writes_bench delete IMAGE NAME...
//     deletes the files of the image's root named, in one hold as an F10
//     does, and prints the writes and flushes it made.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/fat/entry_writes.h"
#include "platform/image/fat/volume.h"

namespace {

using namespace zivo::fat;

int fail(const char *what, Result result) {
    std::fprintf(stderr, "fat_writes_bench: %s failed (%d)\n", what, static_cast<int>(result));
    return 1;
}

bool find(const std::shared_ptr<Volume> &volume, const std::string &name, FolderEntry *entry) {
    FolderReader reader(volume, 0);
    while (reader.next(entry) == FolderReader::Read::entry)
        if (name == entry->entry.name || (entry->has_long_name && name == entry->long_name)) return true;
    return false;
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int copy(const char *image, const char *host_file, const char *name) {
    Result result = Result::ok;
    const std::shared_ptr<Volume> volume = Volume::open(image, 0, &result);
    if (volume == nullptr) return fail("open", result);
    const int fd = ::open(host_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(host_file);
        return 1;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    const auto start = std::chrono::steady_clock::now();
    NewFile file;
    if (const Result r = begin_new_file(volume, 0, name, nullptr, static_cast<std::uint64_t>(size), file);
        r != Result::ok)
        return fail("begin_new_file", r);
    std::vector<std::uint8_t> buffer(65536);
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
        if (const Result r = write_new_file(file, buffer.data(), static_cast<std::size_t>(got));
            r != Result::ok)
            return fail("write_new_file", r);
    if (const Result r = commit_new_file(file, 0, 0x20); r != Result::ok) return fail("commit_new_file", r);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    std::printf(
        "copy of %lld bytes: %.3f s, %llu writes, %llu flushes, peak RSS %.1f MiB, FAT held %zu KiB, claims "
        "%zu KiB\n",
        static_cast<long long>(size), seconds, static_cast<unsigned long long>(volume->writes_made()),
        static_cast<unsigned long long>(volume->flushes_made()), peak_rss_kib() / 1024.0,
        volume->fat_bytes_held() / 1024, volume->claims_bytes_held() / 1024);
    return 0;
}

int remove(const char *image, int count, char **names) {
    Result result = Result::ok;
    const std::shared_ptr<Volume> volume = Volume::open(image, 0, &result);
    if (volume == nullptr) return fail("open", result);
    if (const Result r = volume->hold(); r != Result::ok) return fail("hold", r);
    for (int i = 0; i < count; ++i) {
        FolderEntry entry;
        if (!find(volume, names[i], &entry)) {
            std::fprintf(stderr, "fat_writes_bench: no %s\n", names[i]);
            return 1;
        }
        if (const Result r = delete_entry(*volume, 0, entry); r != Result::ok) return fail("delete_entry", r);
    }
    if (const Result r = volume->release(); r != Result::ok) return fail("release", r);
    std::printf("%d files deleted in one hold: %llu writes, %llu flushes\n", count,
                static_cast<unsigned long long>(volume->writes_made()),
                static_cast<unsigned long long>(volume->flushes_made()));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "copy") == 0) return copy(argv[2], argv[3], argv[4]);
    if (argc >= 4 && std::strcmp(argv[1], "delete") == 0) return remove(argv[2], argc - 3, argv + 3);
    std::fprintf(stderr, "usage: fat_writes_bench copy IMAGE HOST_FILE NAME | delete IMAGE NAME...\n");
    return 2;
}
