// Inside the platform only: the drive table. Each mapped letter has a
// backend, a table of the operations its kind of drive serves, filled in by
// the host wing (a Linux folder) and the image wing (a FAT volume), as a
// file-system switch has one per file system. The DOS services of files.h
// and drives.h, and the built-in commands, call through it; only the drive
// table, when it maps a drive, asks which kind the drive is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_types.h"

namespace zivo {

constexpr int last_drive = 26;  // Z

// A DOS path parsed once at the door: its drive, whether it starts at the
// drive's root or in its current directory, the components on the way, and
// the last component as written (empty when the path ends in a separator or
// names a drive alone). Separators are '\' and '/'. A path beginning with
// '/' whose directory lies inside a mapped folder drive is that host path:
// from that drive's root, its host names as the components.
struct DosPath {
    int drive = 0;
    bool from_root = false;
    std::vector<std::string> folders;
    std::string name;
};

// Parses a path; false with error_path_not_found when its drive is not mapped.
bool parse_dos_path(const char *text, DosPath &path);

bool is_separator(char c);
bool is_dot_name(const std::string &name);
// ASCII letters compared without regard to case, as DOS and FAT long names do.
bool equal_ignoring_case(const std::string &a, const char *b);

// Walks the components of a path from the folder a backend starts in: "" and
// "." stay, ".." calls up (which never climbs above the root), any other
// name calls down, which enters that folder or fails with the error left.
// false as soon as down fails.
bool walk_folders(const std::vector<std::string> &folders, const std::function<void()> &up,
                  const std::function<bool(const std::string &)> &down);

// What a deletion checks of the file it deletes against the identity found.
enum class DeleteCheck { none, unchanged, same };

// A file opened to be copied: the name its copy takes in a folder, its size,
// access and modification time, the permission bits a new copy of it gets
// (0: the default), and its bytes one piece after another (how many, 0 at
// its end, -1 when it cannot be read). drive and identity say which file it
// is, so that a copy onto itself is refused.
struct CopySource {
    int drive = 0;
    FileIdentity identity{};
    std::string name;
    std::uint64_t size = 0;
    std::time_t accessed = 0;
    long accessed_ns = 0;
    std::time_t modified = 0;
    long modified_ns = 0;
    unsigned mode = 0;
    std::function<long(std::uint8_t *, std::size_t)> read;
    std::shared_ptr<void> holds;  // what read needs open for as long as the source lives
    // Asked, with the name as the target's drive shows it, before a file is replaced.
    std::function<bool(const std::string &)> confirm;
};

// Why a copy into a drive stopped: the source could not be read, the user
// declined to replace the target, or the write failed (the DOS error left).
enum class CopyTrouble { none, reading, declined, writing };

// The operations of one kind of drive. Paths are parsed, on the backend's
// own drive; each operation fails as its service in files.h or drives.h
// does, with the DOS error code left.
struct DriveBackend {
    // Takes the root that ZIVO_DRIVES gives the drive, when it is of this
    // kind, and sets the drive's root; false when it is not.
    bool (*mount)(int drive, const std::string &root);
    // Lets go of whatever the backend holds for the drive (nullptr: nothing).
    void (*unmount)(int drive);
    // 0 when the drive can be used now, else what every service on it fails with.
    std::int16_t (*drive_error)(int drive);
    // The errors that are the drive's own rather than a file's, for their texts.
    const std::int16_t *drive_errors;
    // Whether the drive's files have host paths that a program may be given.
    bool host_paths;

    bool (*select)(int drive);
    bool (*change_directory)(const DosPath &path);
    bool (*full_path)(const DosPath &path, std::string &text);
    bool (*host_path)(const DosPath &path, std::string &host);
    // Free space and allocation unit.
    bool (*disk_free)(int drive, DiskFree *out);

    // Open a folder's search and give its next entry.
    bool (*find_first)(const DosPath &pattern, std::uint8_t mask, FindRecord *record);
    bool (*find_next)(FindRecord *record);
    void (*end_search)();
    // Whether the last search passed over names it cannot give (a folder's
    // names left without an 8.3 alias); nullptr where a search never does.
    bool (*left_out)();

    // Stat.
    bool (*get_attributes)(const DosPath &path, std::uint16_t *attributes);
    bool (*file_length)(const DosPath &path, std::uint64_t *length);
    bool (*bind_entry)(const DosPath &path, const FileIdentity &identity);
    void (*clear_binding)();

    bool (*set_attributes)(const DosPath &path, std::uint16_t attributes);
    bool (*delete_file)(const DosPath &path, const FileIdentity *identity, DeleteCheck check);

    // Read and write: text streams as dos_open_text gives them ('r', 'w' or
    // 'x'), the identity of a file a stream of its own writes, a file opened
    // for copying, and a copy written into a folder or in place of a file.
    std::FILE *(*open_text)(const DosPath &path, char mode);
    bool (*text_identity)(std::FILE *stream, FileIdentity *identity);
    bool (*open_source)(const DosPath &path, CopySource &source);
    bool (*copy_in)(const DosPath &target, const CopySource &source, CopyTrouble *trouble);
    // Holds the drive for a batch of changes, and lets it go (nullptr where a
    // drive needs no such thing); false, with the DOS error left, when the
    // drive cannot be held, or the batch could not be finished at release.
    bool (*hold)(int drive, bool held);
    // The notice that the drive's kind gives once about it (a volume not
    // closed cleanly, or read from its backup boot sector); nullptr where
    // there is none.
    bool (*notice)(int drive, std::string &text);
    // Whether two identities of files on two drives of this kind are one file.
    bool (*same_file)(int drive_a, const FileIdentity &a, int drive_b, const FileIdentity &b);

    // The roots, as mount takes them, of the volumes that a drive's root
    // holds beside the one it shows, in the order they take letters; how
    // many (nullptr where a root holds one volume).
    int (*other_volumes)(int drive, std::string roots[], int max);
    // A file a listing showed, at its host path with its listed identity:
    // when it holds volumes of this kind, the roots of them all for mount,
    // in the order they take letters, with the drive already showing each
    // (0 where none does); how many. 0 when it holds none; -1 with the
    // reason for a box when it holds some that cannot be opened. A mount of
    // one of those roots that follows takes the file as it was checked.
    int (*open_container)(const std::string &host_path, const FileIdentity &identity, std::string roots[],
                          int shown_by[], int max, std::string &refusal);
};

// The most volumes one file gives letters to.
constexpr int max_container_volumes = 4;

// A mapped drive: its root as the backend names it (a host folder's real
// path, or the image file's), as ZIVO_DRIVES gave it, and its current
// directory as the backend's names below the root and as DOS shows it.
struct Drive {
    const DriveBackend *backend = nullptr;  // nullptr: not mapped
    std::string root;
    std::string root_as_given;
    std::vector<std::string> cwd;
    std::string cwd_dos;  // 8.3 names, '\' between, no leading '\'

    // A drive opened by Enter on a file of a listing (an image): the drive
    // of the file's first volume, the folder that holds the file as DOS
    // shows it ("C:\WORK", "C:" for a root) and on the host, the file's 8.3
    // name with its DOS date and time, and whether the letter was taken for
    // it (and is given back when the listing leaves the file) or was mapped.
    int entered_with = 0;  // 0: not entered
    bool letter_taken = false;
    std::string entered_folder;
    std::string entered_host_folder;
    std::string entered_name;
    std::uint16_t entered_date = 0;
    std::uint16_t entered_time = 0;
};

// Drives 1 (A) to 26 (Z); index 0 is unused.
extern Drive drive_table[last_drive + 1];
extern int current_drive;

// The host working directory zivo was started in.
extern std::string start_folder;

// The drive's backend; nullptr (error_path_not_found left) when not mapped.
const DriveBackend *backend_of(int drive);

// The backends, filled in by their wings; a root is offered to each in turn.
extern const DriveBackend image_backend;  // a FAT volume in an image file or on a block device
extern const DriveBackend host_backend;   // a Linux folder, which takes any root

// The host path a DOS path names, of any length, through its drive's
// backend; false, with the error left, as dos_host_path.
bool host_path_of(const char *dos_path, std::string &host);

// Whether the file with that identity on that drive is the source itself,
// which a copy must not be made onto.
bool is_copy_source(const CopySource &source, int drive, const FileIdentity &identity);

// Asked of every backend: clears the one entry bound, on whichever drive it
// is; the identity of a file that a text stream of one of them writes.
void clear_bindings();
bool stream_identity(std::FILE *stream, FileIdentity *identity);

// The drive's current directory as DOS shows it: "D:\DIR\SUB".
std::string current_directory_text(int drive);

// The drive with the longest root that holds a host directory among the
// drives whose files have host paths, with the host names below that root;
// 0 when none holds it. Both the real root and the root as given count.
int drive_of_host_directory(const std::string &directory, std::vector<std::string> &below);

// Opens the file at a DOS path on a drive with host paths, as a listing
// found it (identity, DOS date and time), as drives of its own when a
// backend takes it as holding volumes: the letters already showing them,
// else the first free letters after the highest one in use. The drive of
// its first volume; 0 when it holds none (nothing changes), -1 with the
// text for a box in message when it cannot be opened or no letter is free.
int open_container(const char *dos_path, const FileIdentity &identity, std::uint16_t date, std::uint16_t time,
                   std::string &message);

// Lets go of the drives opened with the file whose volume the drive shows:
// letters taken for them are unmapped, mapped ones stay as they were.
void close_container(int drive);

// Maps the drives as start_drives does (drives.h).
bool map_drives(const char *map, char *message, std::size_t message_size);

}  // namespace zivo
