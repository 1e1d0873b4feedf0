/* A process that only starts and prints one line: what every program pays
 * before its own work, to be taken off the figures of the first screens. */
#include <unistd.h>

int main(void) {
    static const char line[] = "started; nothing else to do, 0 bytes free.\r\n";
    return write(STDOUT_FILENO, line, sizeof line - 1) == (ssize_t)(sizeof line - 1) ? 0 : 1;
}
