#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

#include "platform/terminal.h"

namespace zivo {

void dos_exit(int status) {
    terminal_end();
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace zivo
