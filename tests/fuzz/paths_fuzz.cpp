// Any text as a DOS path on a small mapped tree: the full-path service and
// the host path never overflow their buffers, fail rather than cut, give a
// canonical form and never leave the drive.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/drives.h"

namespace {

std::string root;

void make(const std::string &path, bool directory) {
    if (directory)
        ::mkdir(path.c_str(), 0755);
    else
        std::fclose(std::fopen(path.c_str(), "w"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/zivo-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    make(root + "/work", true);
    make(root + "/work/My Long Folder", true);
    make(root + "/work/readme.txt", false);
    make(root + "/work/README.TXT", false);
    make(root + "/other", true);
    if (::chdir((root + "/work").c_str()) != 0) std::abort();
    char message[256];
    if (!zivo::start_drives(("C=" + root + ";D=" + root + "/other").c_str(), message, sizeof message))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string path(reinterpret_cast<const char *>(data), size);
    path = path.substr(0, path.find('\0'));
    char full[108];
    std::memset(full, '#', sizeof full);
    if (zivo::dos_full_path(path.c_str(), full, sizeof full)) {
        const std::size_t length = std::strlen(full);
        if (length >= sizeof full) std::abort();
        if (length < 3 || full[1] != ':' || full[2] != '\\' || (full[0] != 'C' && full[0] != 'D'))
            std::abort();
        if (std::strstr(full, "\\..\\") != nullptr || std::strstr(full, "\\.\\") != nullptr) std::abort();
        char again[108];
        if (!zivo::dos_full_path(full, again, sizeof again)) std::abort();  // canonical forms resolve again
    }
    char tiny[8];
    std::memset(tiny, '#', sizeof tiny);
    if (zivo::dos_full_path(path.c_str(), tiny, sizeof tiny) && std::strlen(tiny) >= sizeof tiny)
        std::abort();
    char host[4096];
    if (zivo::dos_host_path(path.c_str(), host, sizeof host) &&
        std::strncmp(host, root.c_str(), root.size()) != 0)
        std::abort();  // never outside the mapped drives
    return 0;
}
