// Writes to drives that are FAT images: deletion, attributes, copies into the
// image and text files, on FAT12, FAT16 and FAT32. After each write the
// volume must pass fsck.fat -n and show in mdir -a, mattrib and mtype exactly
// what was written; a write that cannot be made (a full volume or root
// folder, a write-protected or locked image) leaves the image as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "image_fixture.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/interpreter.h"
#include "platform/terminal/terminal.h"

namespace zivo {
namespace {

using namespace image_test;
using test::FatImage;
using test::MdirEntry;
using test::TempDir;

// The three kinds of FAT, each as mkfs.fat makes it here.
struct FatKind {
    const char *name;
    int kilobytes;
    std::vector<std::string> options;
    std::uint32_t cluster_bytes;
};
const FatKind fat_kinds[] = {
    {"FAT12", 1440, {"-F", "12"}, 512},
    {"FAT16", 16384, {"-F", "16", "-s", "4"}, 2048},
    {"FAT32", 40000, {"-F", "32", "-s", "1"}, 512},
};

std::vector<std::string> names_of(const std::vector<MdirEntry> &entries) {
    std::vector<std::string> names;
    for (const MdirEntry &entry : entries) names.push_back(entry.name);
    return names;
}

const MdirEntry *entry_named(const std::vector<MdirEntry> &entries, const std::string &name) {
    for (const MdirEntry &entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

std::uint64_t clusters_of(std::uint64_t bytes, std::uint32_t cluster_bytes) {
    return (bytes + cluster_bytes - 1) / cluster_bytes;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(random());
    return bytes;
}

struct Outcome {
    int status;
    std::string output;
};

// Runs a line through the built-in interpreter with the keys given for its
// questions and the "Press any key" after a failure.
Outcome run(const std::string &line, std::initializer_list<std::uint16_t> keys = {key_space}) {
    terminal_use_headless(25, 80);
    terminal_script_keys(keys.begin(), keys.size());
    testing::internal::CaptureStdout();
    const int status = run_command(line.c_str());
    return {status, testing::internal::GetCapturedStdout()};
}

bool starts_with(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }
bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The answer copy asks for before it replaces a file, then the count.
bool replaced_after_asking(const Outcome &outcome, const std::string &name) {
    return outcome.status == 0 && starts_with(outcome.output, "Overwrite ") &&
           outcome.output.find(name + " (Yes/No)? y\n") != std::string::npos &&
           ends_with(outcome.output, one_copied);
}

// Where a search of every entry of a folder differs from what mdir -a lists
// there (in its order) and from the attributes mattrib shows; "" when nowhere.
std::string listing_mismatch(const FatImage &image, const std::string &dos_folder,
                             const std::string &folder) {
    std::ostringstream out;
    const Listing listing = find_all(dos_folder + "\\*.*");
    if (listing.ended != error_no_more_files)
        out << dos_folder << ": the search ends with " << listing.ended << "\n";
    const std::vector<MdirEntry> expected = test::mdir_entries(image, folder);
    if (listing.records.size() != expected.size()) {
        out << dos_folder << ": " << listing.records.size() << " entries listed, mdir shows "
            << expected.size() << "\n";
        return out.str();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FindRecord &r = listing.records[i];
        const MdirEntry &e = expected[i];
        const std::string where = dos_folder + "\\" + e.name + ": ";
        if (r.name != e.name) out << where << "listed as " << r.name << "\n";
        if (((r.attribute & attr_directory) != 0) != e.directory) out << where << "folder or not\n";
        if (!e.directory && r.size != e.size)
            out << where << "size " << r.size << ", mdir " << e.size << "\n";
        if (r.date != dos_date(e.year, e.month, e.day) || (r.time >> 5) != dos_time(e.hour, e.minute, 0) >> 5)
            out << where << "date or time\n";
        const std::string host_name = e.long_name.empty() ? e.name : e.long_name;
        if (host_name != r.identity.host_name) out << where << "host name " << r.identity.host_name << "\n";
        if (e.name == "." || e.name == "..") continue;
        const std::uint8_t shown =
            test::mattrib_of(image, (folder.empty() ? "/" : "/" + folder + "/") + e.name);
        const auto listed = static_cast<std::uint8_t>(
            r.attribute & (attr_read_only | attr_hidden | attr_system | attr_archive));
        if (shown != listed)
            out << where << "attributes " << int{listed} << ", mattrib " << int{shown} << "\n";
    }
    return out.str();
}

// A lock on the image held by another program: a child that opens the image
// itself and takes the lock. held() tells whether it got it.
class ForeignLock {
public:
    enum class Kind { flock_exclusive, flock_shared, ofd_write, ofd_read, posix_write };

    ForeignLock(const std::string &path, Kind kind) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char taken = fd >= 0 && take(fd, kind) ? '1' : '0';
            char c = 0;
            if (::write(ready[1], &taken, 1) == 1) {
                // Held until the test closes its end.
                while (::read(release[0], &c, 1) > 0) {
                }
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char taken = 0;
        held_ = pid_ > 0 && ::read(ready[0], &taken, 1) == 1 && taken == '1';
        ::close(ready[0]);
        release_ = release[1];
    }
    ~ForeignLock() { release(); }
    ForeignLock(const ForeignLock &) = delete;
    ForeignLock &operator=(const ForeignLock &) = delete;

    bool held() const { return held_; }
    void release() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    static const char *name(Kind kind) {
        switch (kind) {
            case Kind::flock_exclusive:
                return "flock exclusive";
            case Kind::flock_shared:
                return "flock shared";
            case Kind::ofd_write:
                return "open-file-description write lock";
            case Kind::ofd_read:
                return "open-file-description read lock";
            case Kind::posix_write:
                return "process-associated fcntl write lock";
        }
        return "?";
    }

private:
    static bool take(int fd, Kind kind) {
        struct flock lock {};
        lock.l_whence = SEEK_SET;
        switch (kind) {
            case Kind::flock_exclusive:
                return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            case Kind::flock_shared:
                return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
            case Kind::ofd_write:
                lock.l_type = F_WRLCK;
                return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
            case Kind::ofd_read:
                lock.l_type = F_RDLCK;
                return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
            case Kind::posix_write:
                lock.l_type = F_WRLCK;
                return ::fcntl(fd, F_SETLK, &lock) == 0;
        }
        return false;
    }

    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Drive C is the host folder tree, drive A the image. COMSPEC and PAGER are
// unset and PATH is /bin and /usr/bin, so that the built-in interpreter runs
// copy.
class ImageWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat and mtools are not installed";
        terminal_use_headless(25, 80);
        ::unsetenv("COMSPEC");
        ::unsetenv("PAGER");
        ::setenv("PATH", "/bin:/usr/bin", 1);
    }
    void TearDown() override { ::chdir(start_cwd.c_str()); }

    // A file of the image written by mcopy from a host file dated 1993-03-12 10:35:06.
    void put(const FatImage &image, const std::string &content, const std::string &dos_path) {
        const std::string host = files / ("put" + std::to_string(++host_files));
        test::make_file_with(host, content);
        test::set_mtime(host, 1993, 3, 12, 10, 35, 6);
        test::fat_put(image, host, dos_path);
    }

    // count empty files F01.TXT... put into a folder of the image ("" for the root) in one go.
    void put_many(const FatImage &image, int count, const std::string &folder) {
        std::vector<std::string> argv{"mcopy", "-i", image.path};
        const std::string local = files / ("many" + std::to_string(++host_files));
        test::make_dir(local);
        for (int i = 1; i <= count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%02d.TXT", i);
            test::make_file(local + "/" + name);
            argv.push_back(local + "/" + name);
        }
        argv.push_back("::/" + folder + (folder.empty() ? "" : "/"));
        test::run_tool(argv);
    }

    // A host file on drive C, dated as given.
    std::string host(const std::string &name, const std::string &content, int year = 2001, int month = 2,
                     int day = 3, int hour = 4, int minute = 5, int second = 6) {
        test::make_file_with(tree / name, content);
        test::set_mtime(tree / name, year, month, day, hour, minute, second);
        return tree / name;
    }

    // An image filled as the refusal tests want it: AB.TXT, READONLY.TXT and SUB\INNER.TXT.
    FatImage small_image(const std::string &path) {
        const FatImage image = test::make_fat_image(path, 1440, {"-F", "12"});
        put(image, std::string(1000, 'a'), "AB.TXT");
        put(image, "r", "READONLY.TXT");
        test::fat_mkdir(image, "SUB");
        put(image, "inner", "SUB/INNER.TXT");
        test::fat_attrib(image, "+r", "READONLY.TXT");
        return image;
    }

    void map(const FatImage &image) {
        test::start_drives_in("C=" + tree.path() + ";A=" + image.path, tree.path());
    }
    // Drive C alone: every image closed.
    void unmap() { test::start_drives_in("C=" + tree.path(), tree.path()); }

    image_test::KeptEnvironment kept_environment{"COMSPEC", "PAGER", "PATH", "LC_ALL"};
    std::string start_cwd = [] {
        char buffer[PATH_MAX];
        return std::string(::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/");
    }();
    int host_files = 0;
    TempDir tree;
    TempDir files;
};

TEST_F(ImageWritesTest, DeleteFreesTheEntryItsLongNameAndItsChain) {
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        const std::uint32_t cluster = kind.cluster_bytes;
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        put(image, std::string(5 * cluster + 1, 'a'), "AB.TXT");
        put(image, std::string(3 * cluster, 'l'), "My Long Name.bin");
        put(image, "", "EMPTY.TXT");
        put(image, "r", "READONLY.TXT");
        put(image, "k", "KEEP.TXT");
        test::fat_mkdir(image, "SUB");
        put(image, std::string(cluster + 1, 'i'), "SUB/Inner Long File.txt");
        test::fat_attrib(image, "+r", "READONLY.TXT");
        map(image);
        const std::uint64_t free_before = test::mdir_bytes_free(image);
        const Listing ab = find_all("A:\\AB.TXT");
        ASSERT_EQ(ab.records.size(), 1u);

        EXPECT_TRUE(dos_delete_file("A:\\my long name.BIN")) << "by its long name, in any case";
        EXPECT_TRUE(dos_delete_file("A:\\EMPTY.TXT")) << "a file without a chain";
        EXPECT_TRUE(dos_delete_file("A:\\SUB\\INNERL~1.TXT")) << "by its short name";
        EXPECT_TRUE(dos_delete_file_if_unchanged("A:\\AB.TXT", ab.records[0].identity));

        EXPECT_EQ(test::fsck_complaints(image), "");
        EXPECT_EQ(names_of(test::mdir_entries(image, "")),
                  (std::vector<std::string>{"READONLY.TXT", "KEEP.TXT", "SUB"}));
        EXPECT_EQ(names_of(test::mdir_entries(image, "SUB")), (std::vector<std::string>{".", ".."}));
        EXPECT_EQ(test::mdir_bytes_free(image), free_before + (6 + 3 + 2) * std::uint64_t{cluster})
            << "every cluster of the chains is free again";
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
        DiskFree free{};
        ASSERT_TRUE(dos_disk_free(1, &free));
        EXPECT_EQ(free.free_bytes, test::mdir_bytes_free(image));

        // What is refused changes nothing.
        const std::string before = test::read_file(image.path);
        struct Refusal {
            const char *path;
            std::int16_t error;
        };
        const Refusal refusals[] = {
            {"A:\\READONLY.TXT", error_access_denied},
            {"A:\\SUB", error_access_denied},
            {"A:\\NOSUCH.TXT", error_file_not_found},
            {"A:\\NOSUCH\\X.TXT", error_path_not_found},
        };
        for (const Refusal &r : refusals) {
            EXPECT_FALSE(dos_delete_file(r.path)) << r.path;
            EXPECT_EQ(dos_extended_error(), r.error) << r.path;
        }
        EXPECT_FALSE(dos_delete_file("A:\\*.TXT")) << "a pattern";
        EXPECT_TRUE(test::read_file(image.path) == before);
    }
}

TEST_F(ImageWritesTest, AttributesAreRewrittenAsAsked) {
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        put(image, "ab", "AB.TXT");
        put(image, "r", "READONLY.TXT");
        put(image, "long", "My Long Name.bin");
        test::fat_mkdir(image, "SUB");
        test::fat_attrib(image, "+r", "READONLY.TXT");
        map(image);
        struct Case {
            const char *path;
            const char *mtools_path;
            std::uint16_t attributes;
        };
        const Case cases[] = {
            {"A:\\AB.TXT", "/AB.TXT", attr_read_only | attr_archive},
            {"A:\\READONLY.TXT", "/READONLY.TXT", attr_archive},
            {"A:\\AB.TXT", "/AB.TXT", attr_hidden | attr_system},
            {"A:\\AB.TXT", "/AB.TXT", 0},
            {"A:\\my long name.bin", "/MYLONG~1.BIN", attr_read_only | attr_hidden},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.attributes));
            EXPECT_TRUE(dos_set_attributes(c.path, c.attributes));
            EXPECT_EQ(test::mattrib_of(image, c.mtools_path), c.attributes);
            std::uint16_t read = 0;
            EXPECT_TRUE(dos_get_attributes(c.path, &read));
            EXPECT_EQ(read, c.attributes);
            EXPECT_EQ(test::fsck_complaints(image), "");
        }
        // Hidden and system keep it out of a plain search; the long name stays.
        EXPECT_EQ(names_of(find_all("A:\\*.*", 0)), (std::vector<std::string>{"AB.TXT", "READONLY.TXT"}));
        EXPECT_EQ(test::mdir_entries(image, "").at(2).long_name, "My Long Name.bin");
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");

        // A folder keeps being one, whatever else it takes.
        if (dos_set_attributes("A:\\SUB", attr_hidden)) {
            std::uint16_t read = 0;
            EXPECT_TRUE(dos_get_attributes("A:\\SUB", &read));
            EXPECT_EQ(read, attr_directory | attr_hidden);
            EXPECT_EQ(test::fsck_complaints(image), "");
        }

        // Read-only now means it: no deletion, no writing over it.
        ASSERT_TRUE(dos_set_attributes("A:\\AB.TXT", attr_read_only));
        const std::string before = test::read_file(image.path);
        EXPECT_FALSE(dos_delete_file("A:\\AB.TXT"));
        EXPECT_EQ(dos_extended_error(), error_access_denied);
        EXPECT_EQ(dos_open_text("A:\\AB.TXT", "w"), nullptr);
        EXPECT_EQ(dos_extended_error(), error_access_denied);
        EXPECT_TRUE(test::read_file(image.path) == before);
        EXPECT_FALSE(dos_set_attributes("A:\\NOSUCH.TXT", attr_read_only));
        EXPECT_EQ(dos_extended_error(), error_file_not_found);
    }
}

TEST_F(ImageWritesTest, CopyInNamesTheFileAsDosWithLongNamesDoes) {
    const std::string january = random_bytes(1030, 1);
    host("Report-January.txt", january, 2001, 2, 3, 4, 5, 6);
    host("Report-February.txt", "feb", 2002, 12, 31, 23, 59, 58);
    host("PLAIN.TXT", "plain", 1999, 7, 8, 9, 10, 12);
    host("lower.txt", "lower");
    host("readme.markdown", "md");
    host("archive.tar.gz", "gz");
    host("a+b.txt", "ab");
    host("EMPTY.DAT", "");
    host("My Notes.txt", "notes", 2020, 1, 2, 3, 4, 0);
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        test::fat_mkdir(image, "SUB");
        put(image, "x", "X.TXT");
        map(image);
        // A host name with a blank is typed by its 8.3 name on drive C.
        std::string notes;
        for (const FindRecord &r : find_all("C:\\*.*").records)
            if (std::string(r.identity.host_name) == "My Notes.txt") notes = r.name;
        ASSERT_FALSE(notes.empty());
        const std::uint64_t free_before = test::mdir_bytes_free(image);

        struct Case {
            std::string line;
            const char *folder;
            const char *short_name;
            const char *long_name;  // "" for none
            std::string content;
            std::uint16_t date, time;
        };
        const Case cases[] = {
            {"copy C:\\Report-January.txt A:\\", "", "REPORT~1.TXT", "Report-January.txt", january,
             dos_date(2001, 2, 3), dos_time(4, 5, 6)},
            {"copy C:\\Report-February.txt A:\\", "", "REPORT~2.TXT", "Report-February.txt", "feb",
             dos_date(2002, 12, 31), dos_time(23, 59, 58)},
            {"copy C:\\Report-January.txt A:\\SUB", "SUB", "REPORT~1.TXT", "Report-January.txt", january,
             dos_date(2001, 2, 3), dos_time(4, 5, 6)},
            {"copy C:\\PLAIN.TXT A:\\SUB\\", "SUB", "PLAIN.TXT", "", "plain", dos_date(1999, 7, 8),
             dos_time(9, 10, 12)},
            {"copy C:\\lower.txt A:", "", "LOWER.TXT", "lower.txt", "lower", dos_date(2001, 2, 3),
             dos_time(4, 5, 6)},
            {"copy C:\\readme.markdown A:\\SUB\\Read Me First.txt", "SUB", "README~1.TXT",
             "Read Me First.txt", "md", dos_date(2001, 2, 3), dos_time(4, 5, 6)},
            {"copy C:\\readme.markdown A:\\", "", "README~1.MAR", "readme.markdown", "md",
             dos_date(2001, 2, 3), dos_time(4, 5, 6)},
            {"copy C:\\archive.tar.gz A:\\", "", "ARCHIV~1.GZ", "archive.tar.gz", "gz", dos_date(2001, 2, 3),
             dos_time(4, 5, 6)},
            {"copy C:\\a+b.txt A:\\", "", "A_B~1.TXT", "a+b.txt", "ab", dos_date(2001, 2, 3),
             dos_time(4, 5, 6)},
            {"copy C:\\EMPTY.DAT A:\\SUB\\NEW.DAT", "SUB", "NEW.DAT", "", "", dos_date(2001, 2, 3),
             dos_time(4, 5, 6)},
            {"copy C:\\" + notes + " A:\\", "", "MYNOTE~1.TXT", "My Notes.txt", "notes", dos_date(2020, 1, 2),
             dos_time(3, 4, 0)},
            // From the image itself: the entry's own date.
            {"copy A:\\X.TXT A:\\SUB", "SUB", "X.TXT", "", "x", dos_date(1993, 3, 12), dos_time(10, 35, 6)},
        };
        std::uint64_t clusters = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.line);
            const Outcome outcome = run(c.line, {key_space, key_space});
            EXPECT_EQ(outcome.output, one_copied);
            EXPECT_EQ(outcome.status, 0);
            const std::string folder = c.folder;
            const std::vector<MdirEntry> entries = test::mdir_entries(image, folder);
            const MdirEntry *entry = entry_named(entries, c.short_name);
            if (entry == nullptr) {
                ADD_FAILURE() << "mdir lists no " << c.short_name;
                continue;
            }
            EXPECT_EQ(entry->long_name, c.long_name);
            EXPECT_EQ(entry->size, c.content.size());
            const std::string mtools_path = (folder.empty() ? "/" : "/" + folder + "/") + c.short_name;
            EXPECT_TRUE(test::mtype_of(image, mtools_path) == c.content);
            EXPECT_EQ(test::mattrib_of(image, mtools_path), attr_archive);
            const Listing found = find_all("A:\\" + folder + (folder.empty() ? "" : "\\") + c.short_name);
            ASSERT_EQ(found.records.size(), 1u);
            EXPECT_EQ(found.records[0].date, c.date);
            EXPECT_EQ(found.records[0].time, c.time) << "the source's time, to two seconds";
            EXPECT_EQ(test::fsck_complaints(image), "");
            clusters += clusters_of(c.content.size(), kind.cluster_bytes);
        }
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
        EXPECT_EQ(listing_mismatch(image, "A:\\SUB", "SUB"), "");
        // The root of FAT32 grew by a cluster for its new entries (sixteen slots a cluster).
        const std::uint64_t folder_clusters = std::string(kind.name) == "FAT32" ? 1 : 0;
        EXPECT_EQ(test::mdir_bytes_free(image),
                  free_before - (clusters + folder_clusters) * kind.cluster_bytes);
        DiskFree free{};
        ASSERT_TRUE(dos_disk_free(1, &free));
        EXPECT_EQ(free.free_bytes, test::mdir_bytes_free(image));

        // What was copied in copies out as it came, under its long name.
        const std::string out = std::string("OUT") + kind.name;
        test::make_dir(tree / out);
        EXPECT_EQ(run("copy A:\\REPORT~1.TXT C:\\" + out).output, one_copied);
        EXPECT_TRUE(test::read_file(tree / out + "/Report-January.txt") == january);
        struct stat st {};
        ASSERT_EQ(::stat((tree / out + "/Report-January.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, test::local_time(2001, 2, 3, 4, 5, 6));
    }
}

TEST_F(ImageWritesTest, CopyOverAFileReplacesItsDataAndKeepsItsName) {
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        const std::uint32_t cluster = kind.cluster_bytes;
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        put(image, std::string(4 * cluster, 'o'), "OLD.TXT");
        put(image, "l", "Old Long Name.txt");
        put(image, "locked", "LOCKED.TXT");
        test::fat_attrib(image, "+r", "LOCKED.TXT");
        host("OLD.TXT", "new", 2010, 6, 7, 8, 9, 10);
        const std::string two_clusters = random_bytes(2 * cluster, 2);
        host("NEW.TXT", two_clusters, 2011, 1, 1, 0, 0, 0);
        map(image);
        const std::uint64_t free_before = test::mdir_bytes_free(image);
        const Listing old = find_all("A:\\OLD.TXT");
        ASSERT_EQ(old.records.size(), 1u);

        EXPECT_TRUE(replaced_after_asking(run("copy C:\\OLD.TXT A:\\", {key_y}), "OLD.TXT"));
        EXPECT_EQ(test::mtype_of(image, "/OLD.TXT"), "new");
        std::vector<MdirEntry> root = test::mdir_entries(image, "");
        EXPECT_EQ(names_of(root), (std::vector<std::string>{"OLD.TXT", "OLDLON~1.TXT", "LOCKED.TXT"}))
            << "in its own place, once";
        EXPECT_EQ(root.at(0).year, 2010);
        EXPECT_EQ(root.at(0).minute, 9);
        EXPECT_EQ(test::mdir_bytes_free(image), free_before + 3u * cluster) << "the old chain is free";
        EXPECT_EQ(test::fsck_complaints(image), "");
        EXPECT_FALSE(dos_delete_file_if_unchanged("A:\\OLD.TXT", old.records[0].identity))
            << "the file listed before is gone";
        EXPECT_EQ(test::mtype_of(image, "/OLD.TXT"), "new");

        // Named by its long name, it keeps both its names.
        EXPECT_TRUE(
            replaced_after_asking(run("copy C:\\NEW.TXT A:\\old long name.TXT", {key_y}), "OLDLON~1.TXT"));
        root = test::mdir_entries(image, "");
        ASSERT_EQ(root.size(), 3u);
        EXPECT_EQ(root[1].name, "OLDLON~1.TXT");
        EXPECT_EQ(root[1].long_name, "Old Long Name.txt");
        EXPECT_EQ(root[1].size, 2u * cluster);
        EXPECT_TRUE(test::mtype_of(image, "/OLDLON~1.TXT") == two_clusters);
        EXPECT_EQ(test::fsck_complaints(image), "");

        // No, a read-only file and the file itself leave the image as it was.
        const std::string before = test::read_file(image.path);
        const Outcome declined = run("copy C:\\NEW.TXT A:\\OLD.TXT", {key_n, key_space});
        EXPECT_TRUE(ends_with(declined.output, std::string(none_copied) + press_any_key)) << declined.output;
        const Outcome locked = run("copy C:\\NEW.TXT A:\\LOCKED.TXT", {key_y, key_space});
        EXPECT_NE(locked.output.find("Access denied"), std::string::npos) << locked.output;
        EXPECT_TRUE(ends_with(locked.output, std::string(none_copied) + press_any_key)) << locked.output;
        EXPECT_EQ(run("copy A:\\OLD.TXT A:\\", {key_y, key_space}).output,
                  std::string("File cannot be copied onto itself\n") + none_copied + press_any_key);
        EXPECT_TRUE(test::read_file(image.path) == before);
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
    }
}

TEST_F(ImageWritesTest, TextFilesAreWrittenInDosTextModeAndCodePage437) {
    // The locale's UTF-8 is for host files: the image gets code page 437.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    const std::string text = "caf\x82 \xC4\xDA\x9C\t~\nline two\n";
    const std::string stored = "caf\x82 \xC4\xDA\x9C\t~\r\nline two\r\n";
    std::string long_text;
    std::string long_stored;
    for (int i = 0; i < 3000; ++i) {
        long_text += "line " + std::to_string(i) + "\n";
        long_stored += "line " + std::to_string(i) + "\r\n";
    }
    const auto write_text = [](const char *path, const char *mode, const std::string &content) {
        std::FILE *file = dos_open_text(path, mode);
        if (file == nullptr) return false;
        std::fputs(content.c_str(), file);
        return std::fclose(file) == 0;
    };
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        test::fat_mkdir(image, "SUB");
        put(image, "locked", "LOCKED.TXT");
        test::fat_attrib(image, "+r", "LOCKED.TXT");
        map(image);

        const std::time_t written_at = std::time(nullptr);
        ASSERT_TRUE(write_text("A:\\R.TXT", "x", text));
        EXPECT_TRUE(test::mtype_of(image, "/R.TXT") == stored);
        const Listing r = find_all("A:\\R.TXT");
        ASSERT_EQ(r.records.size(), 1u);
        std::tm stamp{};
        stamp.tm_year = 80 + (r.records[0].date >> 9);
        stamp.tm_mon = ((r.records[0].date >> 5) & 15) - 1;
        stamp.tm_mday = r.records[0].date & 31;
        stamp.tm_hour = r.records[0].time >> 11;
        stamp.tm_min = (r.records[0].time >> 5) & 63;
        stamp.tm_sec = (r.records[0].time & 31) * 2;
        stamp.tm_isdst = -1;
        EXPECT_LE(std::abs(std::difftime(std::mktime(&stamp), written_at)), 120.0) << "dated now";
        EXPECT_EQ(test::mattrib_of(image, "/R.TXT"), attr_archive);

        EXPECT_EQ(dos_open_text("A:\\r.txt", "x"), nullptr);
        EXPECT_EQ(dos_extended_error(), error_file_exists);
        ASSERT_TRUE(write_text("A:\\r.txt", "w", long_text)) << "replaced, over many clusters";
        EXPECT_TRUE(test::mtype_of(image, "/R.TXT") == long_stored);
        const std::vector<MdirEntry> root = test::mdir_entries(image, "");
        EXPECT_EQ(names_of(root), (std::vector<std::string>{"SUB", "LOCKED.TXT", "R.TXT"}));
        EXPECT_EQ(entry_named(root, "R.TXT")->long_name, "") << "the name as it was";

        ASSERT_TRUE(write_text("A:\\SUB\\My Report.txt", "w", text)) << "a new file by \"w\"";
        const std::vector<MdirEntry> sub = test::mdir_entries(image, "SUB");
        ASSERT_EQ(sub.size(), 3u);
        EXPECT_EQ(sub[2].name, "MYREPO~1.TXT");
        EXPECT_EQ(sub[2].long_name, "My Report.txt");
        EXPECT_TRUE(test::mtype_of(image, "/SUB/MYREPO~1.TXT") == stored);

        // The identity asked for before the close names the file after it,
        // however much of it was still in the stream's buffer.
        for (const std::string *content : std::initializer_list<const std::string *>{&text, &long_text}) {
            std::FILE *scratch = dos_open_text("A:\\SCRATCH.FIL", "x");
            ASSERT_NE(scratch, nullptr);
            std::fputs(content->c_str(), scratch);
            FileIdentity identity{};
            EXPECT_TRUE(dos_text_identity(scratch, &identity));
            ASSERT_EQ(std::fclose(scratch), 0);
            EXPECT_TRUE(dos_delete_file_if_same("A:\\SCRATCH.FIL", identity)) << content->size() << " bytes";
            if (!find_all("A:\\SCRATCH.FIL").records.empty()) {
                ASSERT_TRUE(dos_delete_file("A:\\SCRATCH.FIL"));
            }
        }
        EXPECT_EQ(entry_named(test::mdir_entries(image, ""), "SCRATCH.FIL"), nullptr);
        EXPECT_EQ(test::fsck_complaints(image), "");

        const std::string before = test::read_file(image.path);
        struct Refusal {
            const char *path;
            const char *mode;
            std::int16_t error;
        };
        const Refusal refusals[] = {
            {"A:\\LOCKED.TXT", "w", error_access_denied},
            {"A:\\SUB", "w", error_access_denied},
            {"A:\\NOSUCH\\R.TXT", "x", error_path_not_found},
            {"A:\\R.TXT", "x", error_file_exists},
        };
        for (const Refusal &c : refusals) {
            EXPECT_EQ(dos_open_text(c.path, c.mode), nullptr) << c.path;
            EXPECT_EQ(dos_extended_error(), c.error) << c.path;
        }
        EXPECT_TRUE(test::read_file(image.path) == before);
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
        EXPECT_EQ(listing_mismatch(image, "A:\\SUB", "SUB"), "");
    }
}

// A folder whose clusters are full of entries grows by a cluster.
TEST_F(ImageWritesTest, AFolderWithNoFreeSlotGrows) {
    host("GROW.TXT", "grown");
    struct Case {
        const FatKind &kind;
        const char *folder;  // "" for the root, which only FAT32 can grow
    };
    const Case cases[] = {
        {fat_kinds[0], "SUB"}, {fat_kinds[1], "SUB"}, {fat_kinds[2], "SUB"}, {fat_kinds[2], ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + " " + c.folder);
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", c.kind.kilobytes, c.kind.options);
        const std::string folder = c.folder;
        const int slots = static_cast<int>(c.kind.cluster_bytes / 32);
        if (!folder.empty()) test::fat_mkdir(image, folder);
        // "." and ".." take two slots of a subfolder.
        put_many(image, folder.empty() ? slots : slots - 2, folder);
        ASSERT_EQ(test::mdir_entries(image, folder).size(), static_cast<std::size_t>(slots));
        map(image);
        const std::uint64_t free_before = test::mdir_bytes_free(image);
        const std::string target =
            "A:\\" + folder + (folder.empty() ? "" : "\\") + "Grown With A Long Name.txt";
        EXPECT_EQ(run("copy C:\\GROW.TXT " + target).output, one_copied);
        const std::vector<MdirEntry> entries = test::mdir_entries(image, folder);
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(slots) + 1);
        EXPECT_EQ(entries.back().name, "GROWNW~1.TXT");
        EXPECT_EQ(entries.back().long_name, "Grown With A Long Name.txt");
        EXPECT_EQ(test::mdir_bytes_free(image), free_before - 2u * c.kind.cluster_bytes)
            << "a cluster for the folder, one for the file";
        EXPECT_EQ(test::fsck_complaints(image), "");
        EXPECT_EQ(listing_mismatch(image, folder.empty() ? "A:" : "A:\\" + folder, folder), "");
    }
}

// Two clusters free: what needs more is refused before anything is written.
TEST_F(ImageWritesTest, AFullVolumeTakesNothingAndSaysInsufficientDiskSpace) {
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        const std::uint32_t cluster = kind.cluster_bytes;
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        put(image, std::string(cluster, 'o'), "OLD.TXT");
        test::fat_mkdir(image, "SUB");
        put_many(image, static_cast<int>(cluster / 32) - 2, "SUB");  // SUB has no free slot
        const std::uint64_t free_bytes = test::mdir_bytes_free(image);
        ASSERT_GT(free_bytes, 2u * cluster);
        test::make_file(files / "filler", free_bytes - 2 * cluster);
        test::fat_put(image, files / "filler", "FILLER.BIN");
        ASSERT_EQ(test::mdir_bytes_free(image), 2u * cluster);
        host("THREE.BIN", std::string(2 * cluster + 1, '3'));
        const std::string two = random_bytes(2 * cluster, 3);
        host("TWO.BIN", two);
        host("BIGGER.TXT", std::string(3 * cluster, 'b'));
        host("ZERO.BIN", "");
        map(image);
        const std::string insufficient =
            std::string("Insufficient disk space\n") + none_copied + press_any_key;

        std::string before = test::read_file(image.path);
        EXPECT_EQ(run("copy C:\\THREE.BIN A:\\", {key_space, key_space}).output, insufficient);
        EXPECT_TRUE(test::read_file(image.path) == before);
        // The old chain is still in use while the new one is written.
        const Outcome replace = run("copy C:\\BIGGER.TXT A:\\OLD.TXT", {key_y, key_space});
        EXPECT_TRUE(ends_with(replace.output, insufficient)) << replace.output;
        EXPECT_TRUE(test::read_file(image.path) == before);
        EXPECT_EQ(test::mtype_of(image, "/OLD.TXT"), std::string(cluster, 'o'));

        // A text file cannot know its size before: it fails at the close, and
        // the volume holds what it held.
        std::FILE *text = dos_open_text("A:\\R.TXT", "x");
        ASSERT_NE(text, nullptr);
        std::fputs(std::string(3 * cluster, 't').c_str(), text);
        EXPECT_NE(std::fclose(text), 0);
        EXPECT_EQ(dos_extended_error(), error_disk_full);
        EXPECT_EQ(names_of(test::mdir_entries(image, "")),
                  (std::vector<std::string>{"OLD.TXT", "SUB", "FILLER.BIN"}));
        EXPECT_EQ(test::mdir_bytes_free(image), 2u * cluster);
        EXPECT_EQ(test::fsck_complaints(image), "");

        // What fits exactly is written; an empty file needs no cluster, but a
        // full folder needs one more to hold it.
        EXPECT_EQ(run("copy C:\\TWO.BIN A:\\").output, one_copied);
        EXPECT_TRUE(test::mtype_of(image, "/TWO.BIN") == two);
        EXPECT_EQ(test::mdir_bytes_free(image), 0u);
        EXPECT_EQ(run("copy C:\\ZERO.BIN A:\\").output, one_copied);
        EXPECT_EQ(test::fsck_complaints(image), "");
        before = test::read_file(image.path);
        EXPECT_EQ(run("copy C:\\ZERO.BIN A:\\SUB", {key_space, key_space}).output, insufficient);
        EXPECT_TRUE(test::read_file(image.path) == before);
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
    }
}

TEST_F(ImageWritesTest, AFileOfFourGibibytesIsRefusedBeforeAnythingIsWritten) {
    const FatImage image = small_image(files / "disk.img");
    // Sparse: no disk space is needed for it.
    test::make_file(tree / "HUGE.BIN", std::uint64_t{1} << 32);
    test::make_file(tree / "JUST.BIN", (std::uint64_t{1} << 32) - 1);
    map(image);
    const std::string before = test::read_file(image.path);
    EXPECT_EQ(run("copy C:\\HUGE.BIN A:\\", {key_space, key_space}).output,
              std::string("File too large for drive A\n") + none_copied + press_any_key);
    // One byte less fits a FAT entry, but not this volume.
    EXPECT_EQ(run("copy C:\\JUST.BIN A:\\", {key_space, key_space}).output,
              std::string("Insufficient disk space\n") + none_copied + press_any_key);
    EXPECT_TRUE(test::read_file(image.path) == before);
}

// A fixed root folder with all but two of its slots taken.
TEST_F(ImageWritesTest, AFullRootFolderTakesNoNewEntryAndSaysSo) {
    host("SHORT1.TXT", "1");
    host("SHORT2.TXT", "2");
    host("SHORT3.TXT", "3");
    const FatKind fixed_roots[] = {{"FAT12", 1440, {"-F", "12", "-r", "16"}, 512},
                                   {"FAT16", 16384, {"-F", "16", "-s", "4", "-r", "16"}, 2048}};
    for (const FatKind &kind : fixed_roots) {
        SCOPED_TRACE(kind.name);
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        // mkfs.fat may round the root up to whole clusters: fill all but two slots.
        const std::string boot = test::read_file(image.path).substr(0, 512);
        const int slots = static_cast<unsigned char>(boot[17]) | static_cast<unsigned char>(boot[18]) << 8;
        put_many(image, slots - 2, "");
        ASSERT_EQ(test::mdir_entries(image, "").size(), static_cast<std::size_t>(slots - 2));
        map(image);
        const std::string creation_error = std::string("No room in the folder on drive A\n") + none_copied + press_any_key;

        // A long name needs three slots here: one for the 8.3 name, two for the rest.
        std::string before = test::read_file(image.path);
        EXPECT_EQ(run("copy C:\\SHORT1.TXT A:\\Long File Name.txt", {key_space, key_space}).output,
                  creation_error);
        EXPECT_EQ(dos_open_text("A:\\Another Long One.txt", "x"), nullptr);
        EXPECT_EQ(dos_extended_error(), error_folder_full);
        EXPECT_TRUE(test::read_file(image.path) == before);

        EXPECT_EQ(run("copy C:\\SHORT1.TXT A:\\").output, one_copied);
        EXPECT_EQ(run("copy C:\\SHORT2.TXT A:\\").output, one_copied);
        before = test::read_file(image.path);
        EXPECT_EQ(run("copy C:\\SHORT3.TXT A:\\", {key_space, key_space}).output, creation_error);
        EXPECT_TRUE(test::read_file(image.path) == before);

        // A file replaced needs no new slot; a deleted one gives its slot back.
        EXPECT_TRUE(replaced_after_asking(run("copy C:\\SHORT1.TXT A:\\SHORT2.TXT", {key_y}), "SHORT2.TXT"));
        EXPECT_TRUE(dos_delete_file("A:\\F05.TXT"));
        EXPECT_EQ(run("copy C:\\SHORT3.TXT A:\\").output, one_copied);
        const std::vector<MdirEntry> root = test::mdir_entries(image, "");
        ASSERT_EQ(root.size(), static_cast<std::size_t>(slots));
        EXPECT_EQ(root[4].name, "SHORT3.TXT") << "in the slot that F05.TXT left";
        EXPECT_EQ(test::mtype_of(image, "/SHORT2.TXT"), "1");
        EXPECT_EQ(test::fsck_complaints(image), "");
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
    }
}

// Every kind of write to drive A (the image of small_image, with C:\host.txt
// beside it), each expected to fail with the error and, for copy, the line
// given. What went otherwise, a line each; "" when everything was refused.
// No gtest assertion, so that a child as another user can run it too.
std::string writes_refused(std::int16_t error, const std::string &line) {
    std::ostringstream out;
    const Listing ab = find_all("A:\\AB.TXT");
    if (ab.records.size() != 1) return "AB.TXT is not listed\n";
    const FileIdentity identity = ab.records[0].identity;
    struct Case {
        const char *name;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"read-only on", [] { return dos_set_attributes("A:\\AB.TXT", attr_read_only | attr_archive); }},
        {"read-only off", [] { return dos_set_attributes("A:\\READONLY.TXT", attr_archive); }},
        {"delete", [] { return dos_delete_file("A:\\AB.TXT"); }},
        {"delete if unchanged", [&] { return dos_delete_file_if_unchanged("A:\\AB.TXT", identity); }},
        {"delete if same", [&] { return dos_delete_file_if_same("A:\\AB.TXT", identity); }},
        {"write a new file",
         [] {
             std::FILE *file = dos_open_text("A:\\NEW.TXT", "w");
             return file != nullptr && std::fclose(file) == 0;
         }},
        {"write over a file",
         [] {
             std::FILE *file = dos_open_text("A:\\SUB\\INNER.TXT", "w");
             return file != nullptr && std::fclose(file) == 0;
         }},
        {"make a file",
         [] {
             std::FILE *file = dos_open_text("A:\\NEW.TXT", "x");
             return file != nullptr && std::fclose(file) == 0;
         }},
    };
    for (const Case &c : cases) {
        if (c.call())
            out << c.name << ": done\n";
        else if (dos_extended_error() != error)
            out << c.name << ": error " << dos_extended_error() << "\n";
    }
    const std::string refused = line + "\n" + none_copied + press_any_key;
    for (const char *copy :
         {"copy C:\\host.txt A:\\", "copy C:\\host.txt A:\\SUB\\NEW.TXT", "copy A:\\AB.TXT A:\\SUB"}) {
        const Outcome outcome = run(copy, {key_space, key_space});
        if (outcome.output != refused) out << copy << ": " << outcome.output;
    }
    if (!dos_select_drive(1)) return out.str() + "drive A cannot be selected\n";
    const Outcome here = run("copy C:\\host.txt", {key_space, key_space});
    if (here.output != refused) out << "copy into the current folder of A: " << here.output;
    dos_select_drive(3);
    // The drive still lists.
    const std::vector<std::string> listed = names_of(find_all("A:\\*.*"));
    if (listed != std::vector<std::string>{"AB.TXT", "READONLY.TXT", "SUB"}) out << "the listing changed\n";
    return out.str();
}

TEST_F(ImageWritesTest, AWriteProtectedImageRefusesEveryWriteAndStaysAsItWas) {
    const FatImage image = small_image(files / "disk.img");
    test::make_file_with(tree / "host.txt", "host");
    ASSERT_EQ(::chmod(image.path.c_str(), 0444), 0);
    const std::string before = test::read_file(image.path);
    const std::string refusal = "Write protect error writing drive A";
    if (::geteuid() != 0) {
        map(image);
        EXPECT_EQ(writes_refused(error_write_protect, refusal), "");
    } else {
        // Root writes any file: the writes are tried as another user.
        uid_t uid = 0;
        gid_t gid = 0;
        if (!test::second_user(uid, gid)) GTEST_SKIP() << "no second user for a write-protected image";
        TempDir out;
        for (const std::string &folder : {tree.path(), files.path()}) ::chmod(folder.c_str(), 0755);
        ::chmod(out.path().c_str(), 0777);
        const std::string result = out / "result";
        const std::string map_line = "C=" + tree.path() + ";A=" + image.path;
        const int status = test::as_user(uid, gid, [&] {
            char message[512] = "";
            std::string found;
            if (::chdir(tree.path().c_str()) != 0 || !start_drives(map_line.c_str(), message, sizeof message))
                found = std::string("drives do not start: ") + message;
            else
                found = writes_refused(error_write_protect, refusal);
            test::make_file_with(result, found);
            return found.empty() ? 0 : 1;
        });
        EXPECT_EQ(status, test::read_file(result).empty() ? 0 : 1);
        EXPECT_TRUE(test::exists(result)) << "the child ran";
        EXPECT_EQ(test::read_file(result), "");
    }
    EXPECT_TRUE(test::read_file(image.path) == before) << "the image is never written";
    EXPECT_EQ(test::read_file(tree / "host.txt"), "host");
}

// A lock another program holds on the image, of either kind, shared or
// exclusive, taken before zivo opened the drive or after: every write is
// refused, and writes work again once it is gone.
TEST_F(ImageWritesTest, ALockedImageRefusesEveryWriteButStillLists) {
    using Kind = ForeignLock::Kind;
    const FatImage image = small_image(files / "disk.img");
    test::make_file_with(tree / "host.txt", "host");
    const std::string before = test::read_file(image.path);
    struct Case {
        Kind kind;
        bool after_open;
    };
    const Case cases[] = {
        {Kind::flock_exclusive, false}, {Kind::flock_shared, false}, {Kind::flock_shared, true},
        {Kind::ofd_write, false},       {Kind::ofd_read, false},     {Kind::ofd_read, true},
        {Kind::posix_write, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(ForeignLock::name(c.kind)) +
                     (c.after_open ? ", taken after" : ", taken before"));
        unmap();
        std::unique_ptr<ForeignLock> lock;
        if (!c.after_open) lock = std::make_unique<ForeignLock>(image.path, c.kind);
        map(image);
        EXPECT_EQ(names_of(find_all("A:\\*.*")), (std::vector<std::string>{"AB.TXT", "READONLY.TXT", "SUB"}));
        if (c.after_open) lock = std::make_unique<ForeignLock>(image.path, c.kind);
        ASSERT_TRUE(lock->held());
        EXPECT_EQ(writes_refused(error_sharing_violation, "Drive A: is in use by another program"), "");
        EXPECT_TRUE(test::read_file(image.path) == before);
        lock.reset();
        EXPECT_TRUE(dos_set_attributes("A:\\AB.TXT", attr_read_only | attr_archive)) << "free again";
        EXPECT_EQ(test::mattrib_of(image, "/AB.TXT"), attr_read_only | attr_archive);
        EXPECT_TRUE(dos_set_attributes("A:\\AB.TXT", attr_archive));
        EXPECT_EQ(test::fsck_complaints(image), "");
    }
}

// While the drive is open zivo holds both kinds of lock shared, so that other
// programs may read the image beside it but not write it, and after a write
// it holds them shared again; with the drive closed it holds none.
TEST_F(ImageWritesTest, TheDriveHoldsSharedLocksWhileItIsOpen) {
    using Kind = ForeignLock::Kind;
    const FatImage image = small_image(files / "disk.img");
    host("host.txt", "host");
    map(image);
    ASSERT_EQ(find_all("A:\\*.*").records.size(), 3u);
    const auto expect_shared = [&](const char *when) {
        SCOPED_TRACE(when);
        EXPECT_FALSE(ForeignLock(image.path, Kind::flock_exclusive).held());
        EXPECT_TRUE(ForeignLock(image.path, Kind::flock_shared).held());
        EXPECT_FALSE(ForeignLock(image.path, Kind::ofd_write).held());
        EXPECT_TRUE(ForeignLock(image.path, Kind::ofd_read).held());
        EXPECT_FALSE(ForeignLock(image.path, Kind::posix_write).held());
    };
    expect_shared("listed");
    ASSERT_TRUE(dos_delete_file("A:\\AB.TXT"));
    expect_shared("after a delete");
    ASSERT_EQ(run("copy C:\\host.txt A:\\").output, one_copied);
    expect_shared("after a copy");
    unmap();
    EXPECT_TRUE(ForeignLock(image.path, Kind::flock_exclusive).held());
    EXPECT_TRUE(ForeignLock(image.path, Kind::ofd_write).held());
}

// The names a random step may give a file: long ones, plain 8.3 ones and
// ones that meet another in any case or as its 8.3 name.
struct PoolName {
    const char *name;
    bool plain;  // an upper-case 8.3 name, stored without a long name
};
const PoolName name_pool[] = {
    {"DATA.TXT", true},
    {"data.txt", false},
    {"NOTES.TXT", true},
    {"notes.txt", false},
    {"Notes For Monday.txt", false},
    {"Notes For Tuesday.txt", false},
    {"Notes For Wednesday.txt", false},
    {"Report-2024-01.csv", false},
    {"Report-2024-02.csv", false},
    {"Report-2024-03.csv", false},
    {"archive.tar.gz", false},
    {"README", true},
    {"readme.markdown", false},
    {"a+b.txt", false},
    {"Zero Length File.bin", false},
};

std::string upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A seeded run of deletes, copies in (from the host and from the image),
// copies out, text files and read-only toggles on a FAT12 volume of 157
// clusters of 512 bytes, small enough to fill up now and then, against a
// model of what the root folder holds. After
// every step the volume passes fsck.fat -n, and mdir, mattrib and mtype show
// the model, as a search does. ZIVO_IMAGE_WRITES_SEED picks another run.
TEST_F(ImageWritesTest, ARandomRunOfWritesKeepsTheVolumeSoundAndAsListed) {
    const char *seed_text = std::getenv("ZIVO_IMAGE_WRITES_SEED");
    const unsigned seed =
        seed_text != nullptr ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 1993;
    constexpr int steps = 60;
    constexpr std::uint32_t cluster = 512;
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

    const FatImage image =
        test::make_fat_image(files / "disk.img", 100, {"-F", "12", "-s", "1", "-r", "512"});
    test::make_dir(tree / "in");
    test::make_dir(tree / "out");
    map(image);
    const std::uint64_t capacity = test::mdir_bytes_free(image);

    struct File {
        std::string host_name;
        std::string short_name;
        std::string content;
        bool read_only = false;
    };
    std::vector<File> model;  // in no order: mdir's order is checked against the search
    const auto clusters_used = [&] {
        std::uint64_t used = 0;
        for (const File &f : model) used += clusters_of(f.content.size(), cluster);
        return used;
    };
    // The file a name meets: its long name in any case, or its 8.3 name.
    const auto meeting = [&](const std::string &name) -> File * {
        for (File &f : model)
            if (upper(f.host_name) == upper(name) || f.short_name == upper(name)) return &f;
        return nullptr;
    };
    const auto random_content = [&] {
        static const std::size_t sizes[] = {0, 1, 100, cluster - 1, cluster, cluster + 1, 3 * cluster};
        const std::size_t size = pick(3) == 0 ? pick(40000) : sizes[pick(std::size(sizes))];
        return random_bytes(size, static_cast<unsigned>(random()));
    };
    const auto plain = [](const std::string &name) {
        for (const PoolName &p : name_pool)
            if (name == p.name) return p.plain;
        return false;
    };

    // A copy into the root of content named name, from the line given; new
    // files learn their 8.3 name from mdir.
    const auto expect_copy_in = [&](const std::string &line, const std::string &name,
                                    const std::string &content) {
        File *existing = meeting(name);
        const std::uint64_t free_clusters = capacity / cluster - clusters_used();
        const std::string before = test::read_file(image.path);
        const Outcome outcome = run(line, {key_y, key_space});
        if (existing != nullptr && existing->read_only) {
            EXPECT_NE(outcome.status, 0) << outcome.output;
            EXPECT_TRUE(test::read_file(image.path) == before);
            return;
        }
        if (clusters_of(content.size(), cluster) > free_clusters) {
            EXPECT_TRUE(ends_with(outcome.output,
                                  std::string("Insufficient disk space\n") + none_copied + press_any_key))
                << outcome.output;
            EXPECT_TRUE(test::read_file(image.path) == before);
            return;
        }
        if (existing != nullptr) {
            EXPECT_TRUE(replaced_after_asking(outcome, existing->short_name)) << outcome.output;
            existing->content = content;
            return;
        }
        EXPECT_EQ(outcome.output, one_copied);
        std::vector<std::string> known;
        for (const File &f : model) known.push_back(f.short_name);
        for (const MdirEntry &e : test::mdir_entries(image, ""))
            if (std::find(known.begin(), known.end(), e.name) == known.end()) {
                model.push_back({name, e.name, content, false});
                return;
            }
        ADD_FAILURE() << "no new entry for " << name;
    };

    for (int step = 1; step <= steps && !HasFailure(); ++step) {
        std::string what;
        std::size_t op = pick(10);
        if (model.empty() && op >= 3) op = 4;  // nothing to act on yet: something new
        File *target = model.empty() ? nullptr : &model[pick(model.size())];
        if (op < 3) {
            // In from the host under the source's own name, or to a name of the pool.
            const std::string source_name = name_pool[pick(std::size(name_pool))].name;
            const bool renamed = pick(3) == 0;
            const std::string name = renamed ? name_pool[pick(std::size(name_pool))].name : source_name;
            for (const std::string &old : test::names_in(tree / "in"))
                ::unlink((tree / ("in/" + old)).c_str());
            const std::string content = random_content();
            host("in/" + source_name, content, 2000 + static_cast<int>(pick(20)),
                 1 + static_cast<int>(pick(12)), 1 + static_cast<int>(pick(28)), static_cast<int>(pick(24)),
                 static_cast<int>(pick(60)), 2 * static_cast<int>(pick(30)));
            const Listing in = find_all("C:\\IN\\*.*", 0);
            ASSERT_EQ(in.records.size(), 1u);
            const std::string line =
                std::string("copy C:\\IN\\") + in.records[0].name + " A:\\" + (renamed ? name : "");
            what = line + " (" + std::to_string(content.size()) + " bytes)";
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            expect_copy_in(line, name, content);
        } else if (op == 3) {
            // From the image to another name of it.
            const std::string name = name_pool[pick(std::size(name_pool))].name;
            const std::string content = target->content;
            const std::string line = "copy A:\\" + target->short_name + " A:\\" + name;
            what = line;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            if (meeting(name) == target) {
                EXPECT_EQ(run(line, {key_y, key_space}).output,
                          std::string("File cannot be copied onto itself\n") + none_copied + press_any_key);
            } else {
                expect_copy_in(line, name, content);
            }
        } else if (op == 4) {
            // A text file, new or in place of one.
            const std::string name = name_pool[pick(std::size(name_pool))].name;
            File *existing = meeting(name);
            std::string text;
            std::string stored;
            for (std::size_t lines = pick(400); lines > 0; --lines) {
                const std::string line = "text line " + std::to_string(random() % 100000);
                text += line + "\n";
                stored += line + "\r\n";
            }
            const char *mode = existing != nullptr ? "w" : "x";
            what =
                std::string("text ") + mode + " " + name + " (" + std::to_string(stored.size()) + " bytes)";
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            std::FILE *file = dos_open_text(("A:\\" + name).c_str(), mode);
            if (existing != nullptr && existing->read_only) {
                EXPECT_EQ(file, nullptr);
                EXPECT_EQ(dos_extended_error(), error_access_denied);
            } else {
                ASSERT_NE(file, nullptr) << dos_extended_error();
                std::fputs(text.c_str(), file);
                const bool closed = std::fclose(file) == 0;
                const bool fits = clusters_of(stored.size(), cluster) <= capacity / cluster - clusters_used();
                EXPECT_EQ(closed, fits);
                if (closed && existing != nullptr) {
                    existing->content = stored;
                } else if (closed) {
                    std::vector<std::string> known;
                    for (const File &f : model) known.push_back(f.short_name);
                    for (const MdirEntry &e : test::mdir_entries(image, ""))
                        if (std::find(known.begin(), known.end(), e.name) == known.end())
                            model.push_back({name, e.name, stored, false});
                } else {
                    EXPECT_EQ(dos_extended_error(), error_disk_full);
                }
            }
        } else if (op < 7) {
            what = "delete " + target->host_name;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            const bool deleted = dos_delete_file(("A:\\" + target->host_name).c_str());
            EXPECT_EQ(deleted, !target->read_only);
            if (deleted)
                model.erase(model.begin() + (target - model.data()));
            else
                EXPECT_EQ(dos_extended_error(), error_access_denied);
        } else if (op < 8) {
            what = "toggle read-only of " + target->short_name;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            EXPECT_TRUE(dos_set_attributes(("A:\\" + target->short_name).c_str(),
                                           target->read_only ? attr_archive : attr_read_only | attr_archive));
            target->read_only = !target->read_only;
        } else {
            // Out to the host, under its long name.
            what = "copy out " + target->short_name;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            for (const std::string &old : test::names_in(tree / "out"))
                ::unlink((tree / ("out/" + old)).c_str());
            EXPECT_EQ(run("copy A:\\" + target->short_name + " C:\\out").output, one_copied);
            const std::vector<std::string> out = test::names_in(tree / "out");
            EXPECT_EQ(out, (std::vector<std::string>{target->host_name}));
            EXPECT_TRUE(test::read_file(tree / ("out/" + target->host_name)) == target->content);
        }

        // The volume after the step: sound, and as the model says.
        SCOPED_TRACE("seed " + std::to_string(seed) + " after step " + std::to_string(step) + ": " + what);
        EXPECT_EQ(test::fsck_complaints(image), "");
        const std::vector<MdirEntry> entries = test::mdir_entries(image, "");
        EXPECT_EQ(entries.size(), model.size());
        for (const File &f : model) {
            const MdirEntry *e = entry_named(entries, f.short_name);
            if (e == nullptr) {
                ADD_FAILURE() << "mdir lists no " << f.short_name << " (" << f.host_name << ")";
                continue;
            }
            EXPECT_EQ(e->long_name, plain(f.host_name) ? "" : f.host_name) << f.short_name;
            if (plain(f.host_name)) {
                EXPECT_EQ(e->name, f.host_name);
            }
            EXPECT_EQ(e->size, f.content.size()) << f.short_name;
            // Every file, so that a write into a cluster still in use shows.
            EXPECT_TRUE(test::mtype_of(image, "/" + f.short_name) == f.content) << f.short_name;
            EXPECT_EQ(test::mattrib_of(image, "/" + f.short_name),
                      attr_archive | (f.read_only ? attr_read_only : 0))
                << f.short_name;
        }
        EXPECT_EQ(test::mdir_bytes_free(image), capacity - clusters_used() * cluster);
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
    }
}

}  // namespace
}  // namespace zivo
