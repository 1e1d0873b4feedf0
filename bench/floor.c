/* The floor of a first screen: only the work no directory lister can skip.
 * One pass of getdents over the working directory, one fstatat for each of
 * the first 675 entries (what one listing holds), statvfs, and one write of
 * a whole 80x25 screen holding what was found.
 * Static, with no terminal database and no locale. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { rows = 25, columns = 80, list_rows = 19, table_slots = 675 };

static char screen[rows][columns];

static void put(int row, int column, const char *text) {
    for (; *text != '\0' && column < columns; ++text, ++column) screen[row][column] = *text;
}

int main(void) {
    memset(screen, ' ', sizeof screen);
    const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 1;
    char buffer[1 << 16];
    long entries = 0;
    long long bytes = 0;
    for (;;) {
        const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const struct dirent64 *entry = (const struct dirent64 *)(buffer + at);
            at += entry->d_reclen;
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            ++entries;
            /* Past a full table a lister only counts the names. */
            if (entries > table_slots) continue;
            struct stat st;
            if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                --entries;
                continue;
            }
            if (entries <= 2 * list_rows) {
                const long slot = entries - 1;
                char line[40];
                snprintf(line, sizeof line, "%-12.12s %9lld", entry->d_name, (long long)st.st_size);
                put(2 + (int)(slot % list_rows), slot < list_rows ? 0 : 41, line);
            }
            bytes += st.st_size;
        }
    }
    struct statvfs fs;
    const unsigned long long free_bytes =
        fstatvfs(dir, &fs) == 0 ? (unsigned long long)fs.f_bavail * fs.f_frsize : 0;
    put(0, 0, "FLOOR");
    char line[80];
    snprintf(line, sizeof line, "%ld file(s): %lld bytes", entries, bytes);
    put(21, 20, line);
    snprintf(line, sizeof line, "%llu bytes free.", free_bytes);
    put(23, 20, line);

    /* The frame as a lister draws it: colours per area, box lines in UTF-8. */
    static char out[8192];
    size_t length = 0;
    length += (size_t)sprintf(out + length, "\033[H\033[2J");
    for (int row = 0; row < rows - 1; ++row) {
        length += (size_t)sprintf(out + length, "\033[%d;1H\033[%sm", row + 1,
                                  row == 0 || row >= 21 ? "97;40" : "37;40");
        for (int column = 0; column < columns; ++column) {
            if (row == 1) {
                memcpy(out + length, "\xe2\x95\x90", 3); /* the double line */
                length += 3;
            } else if (row >= 2 && row <= 20 && column == 39) {
                memcpy(out + length, "\xe2\x94\x82", 3); /* the column separator */
                length += 3;
            } else {
                out[length++] = screen[row][column];
            }
        }
    }
    length += (size_t)sprintf(out + length, "\033[0m");
    return write(STDOUT_FILENO, out, length) == (ssize_t)length ? 0 : 1;
}
