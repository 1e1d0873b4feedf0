// zivo: a directory lister that shows what every file really costs on the disk.
#include <cstdio>
#include <cstdlib>

#include "control/loop.h"
#include "control/startup.h"
#include "platform/drives.h"

int main(int argc, char **argv) {
    char message[512];
    if (!zivo::start_drives(std::getenv("ZIVO_DRIVES"), message, sizeof message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    zivo::start_up(argc, argv);
    zivo::run_key_loop();
}
