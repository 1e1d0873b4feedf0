#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/host/host_paths.h"
#include "platform/terminal/terminal.h"
#include "platform/text_mode.h"

namespace zivo {

void dos_exit(int status) {
    terminal_end();
    std::fflush(stdout);
    // Nothing could be shown: say why rather than end silently.
    if (terminal_unusable()) std::fprintf(stderr, "zivo: %s\n", terminal_failure());
    std::exit(status);
}

void dos_hand_back_directory() {
    const char *file_name = std::getenv("ZIVO_CWD_FILE");
    std::string host;
    struct stat st {};
    // A drive without host folders: the shell goes back to the folder of the
    // image it was opened from, else where zivo started.
    const bool host_folders = dos_drive_has_host_paths(0);
    if (!host_folders) {
        const Drive &drive = drive_table[current_drive];
        host = drive.entered_with != 0 ? drive.entered_host_folder : start_folder;
    }
    if (file_name == nullptr || *file_name == '\0' || (host_folders && !host_path_of(".", host)) ||
        !host::stat_path(host, st) || !S_ISDIR(st.st_mode))
        return;
    // Never through a link, and only into a regular file.
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(file_name, flags);
    if (fd < 0 && errno == ENOENT) fd = ::open(file_name, flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0) {
        const std::string text = host + "\n";
        // A part of the path would send the shell elsewhere: an empty file sends it nowhere.
        if (!write_all(fd, text.data(), text.size())) {
            [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
        }
    }
    ::close(fd);
}

}  // namespace zivo
