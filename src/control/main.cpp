// zivo: a directory lister that shows what every file really costs on the disk.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/loop.h"
#include "control/startup.h"
#include "platform/drives.h"

namespace {

// Begins without a usage line because main prints usage_line just before it.
constexpr const char *help_text =
    "Lists a directory full-screen with the space every file really takes on the disk.\n"
    "\n"
    "  zivo             the current directory\n"
    "  zivo D:          the root of drive D (drives: ZIVO_DRIVES, e.g. C=/;D=/mnt/usb)\n"
    "  zivo /etc/       a directory, as a host or a DOS path\n"
    "  zivo '*.TXT'     the names that match a pattern (quoted for the shell)\n"
    "  zivo ./-x        a file whose name begins with '-'\n"
    "  zivo -h, --help  this text; --version the version\n"
    "\n"
    "In the list: F1 help, arrows and PgUp/PgDn move, n e s a f 5 sort, r reverses,\n"
    "Esc leaves to the start directory, q to the one shown. See zivo(1).\n"
    "u runs zivouser.bat from ~/.config/zivo/ ($XDG_CONFIG_HOME/zivo/), else from PATH.\n";

}  // namespace

// Options are answered before the drives are set up, so --help and --version work even when
// ZIVO_DRIVES is wrong. The status is 0 for these two, 2 for an unknown option and 1 for drives
// that cannot be started.
int main(int argc, char **argv) {
    // An argument that begins with '-' is an option; a file of such a name is ./-x.
    if (argc >= 2 && argv[1][0] == '-') {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::fputs(zivo::usage_line, stdout);
            std::fputs(help_text, stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::fputs("zivo 9.2\n", stdout);
            return 0;
        }
        std::fprintf(stderr, "zivo: unknown option %s\n%s", argv[1], zivo::usage_line);
        return 2;
    }
    char message[512];
    // Must come before start_up, which asks for the current drive and directory at once. On
    // failure the text to print is in message.
    if (!zivo::start_drives(std::getenv("ZIVO_DRIVES"), message, sizeof message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    zivo::start_up(argc, argv);
    // Does not return: the program ends through dos_exit in leave_program or leave_without_screen.
    zivo::run_key_loop();
}
