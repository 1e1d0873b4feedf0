// Runs zivo under strace -c in a pseudo-terminal until its first screen,
// then leaves it with Esc, so that the system calls of one listing are
// counted. Arguments: the output file for strace, zivo and its argument.
#include <cstdio>
#include <string>
#include <vector>

#include "pty_harness.h"

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    std::vector<std::string> command{"strace", "-f", "-c", "-o", argv[1], argv[2]};
    for (int i = 3; i < argc; ++i) command.emplace_back(argv[i]);
    zivo::test::PtySession session(command, 25, 80, "xterm-256color", {"LANG=C.UTF-8", "COMSPEC"});
    if (!session.wait_for_text(" free.", 20000)) return 1;
    session.send("\x1b");
    return session.wait_exit(20000) == 0 ? 0 : 1;
}
