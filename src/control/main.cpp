// zivo: a directory lister that shows what every file really costs on the disk.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/loop.h"
#include "control/startup.h"
#include "platform/drives.h"

namespace {

constexpr const char *help_text =
    "Usage: zivo [drive:][\\path\\][file[.ext]]\n"
    "Lists a directory full-screen with the space every file really takes on the disk.\n"
    "\n"
    "  zivo             the current directory\n"
    "  zivo D:          the root of drive D (drives: ZIVO_DRIVES, e.g. C=/;D=/mnt/usb)\n"
    "  zivo /etc/       a directory, as a host or a DOS path\n"
    "  zivo '*.TXT'     the names that match a pattern (quoted for the shell)\n"
    "\n"
    "In the list: F1 help, arrows and PgUp/PgDn move, n e s a f 5 sort, r reverses,\n"
    "Esc leaves to the start directory, q to the one shown. See zivo(1).\n"
    "u runs zivouser.bat from ~/.config/zivo/ ($XDG_CONFIG_HOME/zivo/), else from PATH.\n";

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(help_text, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("zivo 9.2\n", stdout);
        return 0;
    }
    char message[512];
    if (!zivo::start_drives(std::getenv("ZIVO_DRIVES"), message, sizeof message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    zivo::start_up(argc, argv);
    zivo::run_key_loop();
}
