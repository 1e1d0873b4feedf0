#include "platform/process.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/drives.h"
#include "platform/terminal.h"

namespace zivo {

void dos_exit(int status) {
    terminal_end();
    std::fflush(stdout);
    if (terminal_unusable()) {
        // Nothing could be shown: say why rather than end silently.
        const char *term = std::getenv("TERM");
        std::fprintf(stderr, "zivo: no usable terminal (TERM=%s)\n", term != nullptr ? term : "");
    }
    std::exit(status);
}

void dos_hand_back_directory() {
    const char *file_name = std::getenv("ZIVO_CWD_FILE");
    char host[PATH_MAX];
    struct stat st {};
    if (file_name == nullptr || *file_name == '\0' || !dos_host_path(".", host, sizeof host) ||
        ::stat(host, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    std::FILE *file = std::fopen(file_name, "w");
    if (file == nullptr) return;
    std::fprintf(file, "%s\n", host);
    std::fclose(file);
}

}  // namespace zivo
