// Stand-in entry point: lists what a DOS search of the argument finds, to
// show that the drive and file services work end to end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/drives.h"
#include "platform/files.h"

int main(int argc, char **argv) {
    char message[512];
    if (!zivo::start_drives(std::getenv("ZIVO_DRIVES"), message, sizeof message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    if (argc > 2) {
        std::fputs("Too many command line parameters.\n", stdout);
        return 0;
    }
    char pattern[108];
    const char *argument = argc == 2 ? argv[1] : "*.*";
    const std::size_t length = std::strlen(argument);
    const char *tail = "";
    if (length > 0 && argument[length - 1] == ':')
        tail = "\\*.*";
    else if (length > 0 && (argument[length - 1] == '\\' || argument[length - 1] == '/'))
        tail = "*.*";
    if (std::snprintf(pattern, sizeof pattern, "%s%s", argument, tail) >= static_cast<int>(sizeof pattern)) {
        std::fputs("Usage: zivo [drive:][\\path\\][file[.ext]]\n", stdout);
        return 0;
    }
    char full[108];
    if (zivo::dos_full_path(pattern, full, sizeof full)) std::printf("%s\n", full);
    zivo::FindRecord record;
    bool found = zivo::dos_find_first(pattern, 23, &record);
    if (!found) std::fputs("No files found.\n", stdout);
    for (; found; found = zivo::dos_find_next(&record))
        std::printf("%-12s %3u %12llu %5u %5u\n", record.name, record.attribute,
                    static_cast<unsigned long long>(record.size), record.date, record.time);
    return 0;
}
