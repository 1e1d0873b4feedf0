// Writes to drives that are FAT images that cannot be made: a full volume or
// root folder, a file too large for FAT, a write-protected image and one
// that another program has locked. Each leaves the image as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image_writes_fixture.h"

namespace zivo::image_writes_test {
namespace {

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
    test::make_sparse_file(tree / "HUGE.BIN", std::uint64_t{1} << 32);
    test::make_sparse_file(tree / "JUST.BIN", (std::uint64_t{1} << 32) - 1);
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

}  // namespace
}  // namespace zivo::image_writes_test
