// One write to an image drive through the platform's services, as the
// program makes it, in a process of its own: for the tests that kill it
// part-way, measure its memory or count its host calls.
//
//   image_write_tool [--peak] MAP delete FOLDER NAME...
//       deletes the files of FOLDER (a DOS path such as "A:\SUB", "A:" for
//       the root) whose 8.3 or long name is one of NAMEs, found by a search
//       as a listing finds them, in one batch: the drive held, each deleted,
//       the drive let go (what F10 does with the marked files)
//   image_write_tool [--peak] MAP copy SOURCE TARGET
//       copies SOURCE (a DOS path on another drive, or a host path inside a
//       folder drive) to TARGET as a new file: fails when TARGET's drive
//       asks whether to replace one
//   image_write_tool [--peak] MAP replace SOURCE TARGET
//       the same, in place of a file that is there (the question answered
//       yes): fails when no question is asked
//
// MAP maps the drives as ZIVO_DRIVES does ("C=/tmp/x;A=/tmp/x/disk.img");
// the tool works in the folder of drive C, or else in its working directory.
// Exits with 0 when the operation succeeded; else it says on standard error
// which step failed and with which DOS error code. --peak prints the
// process's peak resident memory ("VmHWM: N kB") on standard output at the end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace {

using namespace zivo;

int failed(const std::string &what) {
    std::fprintf(stderr, "image_write_tool: %s: error %d\n", what.c_str(), int{dos_extended_error()});
    return 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: image_write_tool [--peak] MAP delete FOLDER NAME...\n"
                 "       image_write_tool [--peak] MAP copy|replace SOURCE TARGET\n");
    return 2;
}

// The folder that drive C maps, when the map names one.
std::string folder_of_drive_c(const std::string &map) {
    std::size_t at = 0;
    while (at < map.size()) {
        const std::size_t end = map.find(';', at);
        const std::string part = map.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.size() > 2 && (part[0] == 'C' || part[0] == 'c') && part[1] == '=') return part.substr(2);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

bool same_ignoring_case(const char *a, const std::string &b) { return equal_ignoring_case(b, a); }

int delete_files(const std::string &folder, const std::vector<std::string> &names) {
    std::string base = folder;
    if (!base.empty() && base.back() != '\\' && base.back() != ':') base += '\\';
    std::vector<std::string> paths;
    FindRecord record{};
    const std::string pattern = base + "*.*";
    for (bool more = dos_find_first(pattern.c_str(), attr_read_only | attr_hidden | attr_system, &record);
         more; more = dos_find_next(&record))
        for (const std::string &name : names)
            if (same_ignoring_case(record.name, name) || same_ignoring_case(record.identity.host_name, name))
                paths.push_back(base + record.name);
    if (paths.size() != names.size()) {
        std::fprintf(stderr, "image_write_tool: %zu of the %zu names found in %s\n", paths.size(),
                     names.size(), folder.c_str());
        return 1;
    }
    DosPath parsed;
    if (!parse_dos_path(pattern.c_str(), parsed)) return failed("the drive of " + folder);
    const auto drive = static_cast<std::int16_t>(parsed.drive);
    if (!dos_hold_drive(drive)) return failed("hold the drive");
    int status = 0;
    for (const std::string &path : paths)
        if (!dos_delete_file(path.c_str())) status = failed("delete " + path);
    if (!dos_release_drive(drive)) status = failed("release the drive");
    return status;
}

int copy_file(const std::string &source_name, const std::string &target_name, bool replace) {
    DosPath source_path;
    DosPath target_path;
    if (!parse_dos_path(source_name.c_str(), source_path)) return failed("the drive of " + source_name);
    if (!parse_dos_path(target_name.c_str(), target_path)) return failed("the drive of " + target_name);
    const DriveBackend *from = backend_of(source_path.drive);
    const DriveBackend *to = backend_of(target_path.drive);
    CopySource source;
    if (from == nullptr || !from->open_source(source_path, source)) return failed("open " + source_name);
    bool asked = false;
    source.confirm = [&asked](const std::string &) {
        asked = true;
        return true;
    };
    CopyTrouble trouble = CopyTrouble::none;
    if (to == nullptr || !to->copy_in(target_path, source, &trouble))
        return failed(std::string(trouble == CopyTrouble::reading ? "read " : "copy into ") + target_name);
    if (asked != replace) {
        std::fprintf(stderr, "image_write_tool: %s\n",
                     replace ? "no file was there to replace" : "a file was there and was replaced");
        return 1;
    }
    return 0;
}

void print_peak() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool peak = false;
    if (!args.empty() && args[0] == "--peak") {
        peak = true;
        args.erase(args.begin());
    }
    if (args.size() < 3) return usage();
    const std::string &map = args[0];
    const std::string &operation = args[1];
    const std::string folder = folder_of_drive_c(map);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
        std::perror(folder.c_str());
        return 1;
    }
    char message[512] = "";
    if (!start_drives(map.c_str(), message, sizeof message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    int status = 0;
    if (operation == "delete")
        status = delete_files(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    else if ((operation == "copy" || operation == "replace") && args.size() == 4)
        status = copy_file(args[2], args[3], operation == "replace");
    else
        return usage();
    if (peak) print_peak();
    return status;
}
