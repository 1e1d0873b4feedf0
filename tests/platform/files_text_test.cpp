// Text files on host drives: line ends and the user's character set, a
// replacement written whole or not at all and never through a link, the
// refusals and their reasons, and the settings read from the config folder.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "files_fixture.h"

namespace zivo::files_test {
namespace {

// Writes the text to a new stream of dos_open_text; the result of fclose,
// or -2 when the open failed.
int write_text(const char *path, const char *mode, const std::string &text) {
    // The callers pass "w" to create or replace and "x" to create a name that must be free.
    std::FILE *out = dos_open_text(path, mode);
    // A refused open gives -2, which no caller can take for EOF (-1), the result of a stream that
    // opened but could not be finished.
    if (out == nullptr) return -2;
    std::fputs(text.c_str(), out);
    // The result of fputs is passed over because the stream buffers: a write that cannot be
    // completed shows up in fclose, and that is also the moment the file gets its name.
    return std::fclose(out);
}

TEST_F(FilesTest, TextFilesTranslateLineEnds) {
    std::FILE *out = dos_open_text("SUB\\Report.txt", "w");
    ASSERT_NE(out, nullptr);
    std::fputs("one\ntwo\n\nend", out);
    EXPECT_EQ(std::fclose(out), 0);
    // Three line feeds go in and three CR LF pairs come out, the empty line included. The last
    // line had no line feed, so it gets no line end.
    EXPECT_EQ(test::read_file(tree / "sub/Report.txt"), "one\r\ntwo\r\n\r\nend");

    // The literal is cut in two after \x1a because a hex escape takes all the hex digits that
    // follow it: written as one piece, \x1a5 would be read as a single number.
    test::make_file_with(tree / "in.txt",
                         "1 2\r\n3\r4\r\n\r\x1a"
                         "5 6");
    std::FILE *in = dos_open_text("IN.TXT", "r");
    ASSERT_NE(in, nullptr);
    std::string text;
    // The character stays an int until it has been compared with EOF; narrowed to char first, a
    // byte of 0xFF could pass for the end of the file.
    for (int c; (c = std::fgetc(in)) != EOF;) text += static_cast<char>(c);
    std::fclose(in);
    // CR LF shrinks to a line feed, but a CR with no line feed behind it stays, both after the 3
    // and just before the end. Byte 0x1A ends the text, so 5 6 is not read.
    EXPECT_EQ(text, "1 2\n3\r4\n\r");
}

TEST_F(FilesTest, TextFilesRefuseWhatCannotBeOpened) {
    // Putting a new file in the place of an old one needs write permission on the folder, not on
    // the old file. Mode 0444 therefore has to be looked at by the open itself, or a read-only
    // file would be replaced.
    test::make_file_with(tree / "locked.txt", "keep");
    ::chmod((tree / "locked.txt").c_str(), 0444);
    EXPECT_EQ(dos_open_text("SUB", "r"), nullptr);
    EXPECT_EQ(dos_open_text("SUB", "w"), nullptr);
    EXPECT_EQ(dos_open_text("LOCKED.TXT", "w"), nullptr);
    // The refusal has to come before anything is truncated.
    EXPECT_EQ(test::read_file(tree / "locked.txt"), "keep");
    EXPECT_EQ(dos_open_text("*.TXT", "w"), nullptr);
    EXPECT_EQ(dos_open_text("nosuch.txt", "r"), nullptr);
    EXPECT_EQ(dos_open_text("\\nosuch\\new.txt", "w"), nullptr);
    // The root of a drive leaves no file name to create.
    EXPECT_EQ(dos_open_text("C:\\", "w"), nullptr);
}

TEST_F(FilesTest, WriteReplacesTheFileOnlyOnceItIsWhole) {
    const std::string report = tree / "report.txt";
    // Mode 0604, set next, is not one that a usual umask gives a new file (022 would give 0644),
    // so finding it again after the write shows that it was carried over.
    test::make_file_with(report, "old text");
    ::chmod(report.c_str(), 0604);
    const ino_t old_inode = lstat_of(report).st_ino;
    std::FILE *out = dos_open_text("REPORT.TXT", "w");
    ASSERT_NE(out, nullptr);
    std::fputs("new\n", out);
    // After the flush the text has left the stream's buffer, yet the name must still lead to the
    // old content. It changes hands at fclose.
    std::fflush(out);
    EXPECT_EQ(test::read_file(report), "old text");
    FileIdentity written{};
    // The identity is asked for while the stream is open and must already be that of the file
    // which carries the name after the close, as the device and inode checks below show.
    ASSERT_TRUE(dos_text_identity(out, &written));
    ASSERT_EQ(std::fclose(out), 0);
    EXPECT_EQ(test::read_file(report), "new\r\n");
    EXPECT_EQ(test::mode_of(report), 0604u);
    const struct stat st = lstat_of(report);
    // Old and new file exist side by side until the exchange, so they cannot share an inode
    // number. An equal number would mean that the old file had been written over in place.
    EXPECT_NE(st.st_ino, old_inode);
    EXPECT_EQ(written.host.inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(written.host.device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_STREQ(written.host_name, "report.txt");
    // The listing also proves that no temporary name is left in the folder.
    EXPECT_EQ(test::names_in(tree.path()), (std::vector<std::string>{"report.txt", "sub"}));
    // A stream that dos_open_text did not make has no identity to give.
    EXPECT_FALSE(dos_text_identity(stdout, &written));
}

TEST_F(FilesTest, NewTextFilesTakeTheUmask) {
    // The umask belongs to the whole process, so the old one is put back before the checks, which
    // do not depend on it.
    const mode_t old_umask = ::umask(027);
    EXPECT_EQ(write_text("NEW.TXT", "w", "a\n"), 0);
    ::umask(077);
    EXPECT_EQ(write_text("X.TXT", "x", "b\n"), 0);
    ::umask(old_umask);
    // New files start from 0666 less the umask: 027 leaves 0640, and 077 leaves 0600 for the
    // second one.
    EXPECT_EQ(test::mode_of(tree / "NEW.TXT"), 0640u);
    EXPECT_EQ(test::mode_of(tree / "X.TXT"), 0600u);
    EXPECT_EQ(test::read_file(tree / "X.TXT"), "b\r\n");
}

TEST_F(FilesTest, ReplacedTextFileKeepsItsOwner) {
    uid_t uid = 0;
    gid_t gid = 0;
    // Giving a file to another user takes root, so without it there is nothing to test.
    if (!test::second_user(uid, gid)) GTEST_SKIP() << "needs root to add a second user";
    test::make_file_with(tree / "theirs.txt", "old");
    ASSERT_EQ(::chown((tree / "theirs.txt").c_str(), uid, gid), 0);
    EXPECT_EQ(write_text("THEIRS.TXT", "w", "new\n"), 0);
    // A file newly made by root would belong to root. Finding the second user here means that the
    // replacement was handed over to the old file's owner and group.
    EXPECT_EQ(lstat_of(tree / "theirs.txt").st_uid, uid);
    EXPECT_EQ(lstat_of(tree / "theirs.txt").st_gid, gid);
}

// New content takes no privileges from the file it replaces (root's writes
// do not clear set-ID bits, as other users' do).
TEST_F(FilesTest, ReplacementNeverTakesSetIdBits) {
    const std::string tool = tree / "tool";
    test::make_file_with(tool, "old");
    ::chmod(tool.c_str(), 06755);
    EXPECT_EQ(write_text("TOOL", "w", "new\n"), 0);
    EXPECT_EQ(test::read_file(tool), "new\r\n");
    // Of 06755 the permission bits 0755 stay, while set-user-ID and set-group-ID (06000) are
    // dropped.
    EXPECT_EQ(test::mode_of(tool), 0755u);
}

// The directory is held from the open: swapped for a link meanwhile, it
// still gets the files, and the link's target gets nothing.
TEST_F(FilesTest, WriteLandsInTheDirectoryItWasOpenedIn) {
    TempDir outside;
    test::make_file_with(tree / "sub/old.txt", "old");
    // One stream makes a new name and the other replaces an existing one, as the two may finish in
    // different ways at the close.
    std::FILE *fresh = dos_open_text("SUB\\NEW.TXT", "w");
    std::FILE *replacing = dos_open_text("SUB\\OLD.TXT", "w");
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(replacing, nullptr);
    std::fputs("whole\n", fresh);
    std::fputs("whole\n", replacing);
    // The rename moves the directory both streams were opened in, and the link made next takes
    // over its old path. A close that looked up SUB again by name would land in the outside
    // folder.
    ASSERT_EQ(::rename((tree / "sub").c_str(), (tree / "moved").c_str()), 0);
    test::make_symlink(outside.path(), tree / "sub");
    EXPECT_EQ(std::fclose(fresh), 0);
    EXPECT_EQ(std::fclose(replacing), 0);
    // Both names and nothing else: the temporary files are gone from the moved directory too.
    EXPECT_EQ(test::names_in(tree / "moved"), (std::vector<std::string>{"NEW.TXT", "old.txt"}));
    EXPECT_EQ(test::read_file(tree / "moved/NEW.TXT"), "whole\r\n");
    EXPECT_EQ(test::read_file(tree / "moved/old.txt"), "whole\r\n");
    EXPECT_TRUE(test::names_in(outside.path()).empty());
}

// Writes stop at 4 KiB in a child; no name gets a partial file.
TEST_F(FilesTest, FailedWriteLeavesEveryNameAsItWas) {
    test::make_file_with(tree / "report.txt", "old text");
    struct Case {
        const char *path;
        const char *mode;
    };
    // The three cases are a replacement, a new name by "w" and a new name by "x".
    for (const Case &c : {Case{"REPORT.TXT", "w"}, Case{"NEW.TXT", "w"}, Case{"NEW.TXT", "x"}}) {
        // A file size limit and an ignored signal would upset later tests, so both are set in a
        // child process and end with it.
        const int result = test::in_child([&c] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Past the limit a write raises SIGXFSZ, which by default kills the process. With the
            // signal ignored the write fails with an error instead, and that is the path under
            // test.
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // 10000 bytes cannot fit under a limit of 4096. The 1 returned here marks a write that
            // did not fail as expected.
            if (write_text(c.path, c.mode, std::string(10000, 'x')) != EOF) return 1;
            // The error is kept in the child's memory, so it has to travel back as the child's
            // result.
            return static_cast<int>(dos_extended_error());
        });
        EXPECT_EQ(result, error_disk_full) << c.path << " " << c.mode;
        EXPECT_EQ(test::read_file(tree / "report.txt"), "old text") << c.path << " " << c.mode;
        // One expected listing serves all three cases: report.txt stays, NEW.TXT must not appear,
        // and no temporary file is left.
        EXPECT_EQ(test::names_in(tree.path()), (std::vector<std::string>{"report.txt", "sub"}))
            << c.path << " " << c.mode;
    }
}

TEST_F(FilesTest, FullDiskLeavesTheOldFile) {
    test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    test::make_file_with(disk / "report.txt", "old text");
    // Drive C is moved to the small disk, which is also the current folder, so the bare name
    // REPORT.TXT is looked up there.
    test::start_drives_in("C=" + disk.path(), disk.path());
    // EOF and not -2: the open succeeded, and the lack of room was reported by the close.
    EXPECT_EQ(write_text("REPORT.TXT", "w", std::string(200000, 'x')), EOF);
    EXPECT_EQ(dos_extended_error(), error_disk_full);
    EXPECT_EQ(test::read_file(disk / "report.txt"), "old text");
    EXPECT_EQ(test::names_in(disk.path()), std::vector<std::string>{"report.txt"});
}

TEST_F(FilesTest, WriteReplacesAPlantedLinkNotItsTarget) {
    TempDir outside;
    test::make_file_with(outside / "victim", "victim");
    // The first link leads to a real file, the second to a name that does not exist. A write that
    // followed the second would create nowhere in the outside folder.
    for (const std::string &target : {outside / "victim", outside / "nowhere"}) {
        test::make_symlink(target, tree / "report.txt");
        EXPECT_EQ(write_text("REPORT.TXT", "w", "new\n"), 0) << target;
        // lstat does not follow links, so a regular file here means that the link itself was
        // replaced.
        EXPECT_TRUE(S_ISREG(lstat_of(tree / "report.txt").st_mode)) << target;
        EXPECT_EQ(test::read_file(tree / "report.txt"), "new\r\n") << target;
        EXPECT_EQ(test::names_in(outside.path()), std::vector<std::string>{"victim"}) << target;
        EXPECT_EQ(test::read_file(outside / "victim"), "victim") << target;
        ::unlink((tree / "report.txt").c_str());
    }
}

TEST_F(FilesTest, CreateOnlyRefusesEveryTakenName) {
    test::make_file_with(tree / "file.txt", "keep");
    test::make_symlink("file.txt", tree / "link.txt");
    test::make_symlink("nowhere", tree / "dangling.txt");
    // A dangling link looks like a missing file to a call that follows links, but the name is
    // taken all the same. A folder counts as taken too.
    for (const char *name : {"FILE.TXT", "LINK.TXT", "DANGLING.TXT", "SUB"}) {
        EXPECT_EQ(dos_open_text(name, "x"), nullptr) << name;
        EXPECT_EQ(dos_extended_error(), error_file_exists) << name;
    }
    EXPECT_EQ(test::read_file(tree / "file.txt"), "keep");
    EXPECT_EQ(test::names_in(tree.path()),
              (std::vector<std::string>{"dangling.txt", "file.txt", "link.txt", "sub"}));
}

// A name that was free at the open and is taken before the close keeps what took it.
TEST_F(FilesTest, NameTakenMeanwhileIsNeverClobbered) {
    // Mode "w" may replace a file, but just the one it found at the open. Here it found none, so
    // at the close it is bound by the same rule as "x".
    for (const char *mode : {"w", "x"}) {
        std::FILE *out = dos_open_text("NEW.TXT", mode);
        ASSERT_NE(out, nullptr) << mode;
        std::fputs("mine\n", out);
        // The other file arrives between open and close, under the very name the stream is waiting
        // to take.
        test::make_file_with(tree / "NEW.TXT", "theirs");
        EXPECT_EQ(std::fclose(out), EOF) << mode;
        EXPECT_EQ(dos_extended_error(), error_file_exists) << mode;
        EXPECT_EQ(test::read_file(tree / "NEW.TXT"), "theirs") << mode;
        // The refused text must not stay behind under a temporary name.
        EXPECT_EQ(test::names_in(tree.path()), (std::vector<std::string>{"NEW.TXT", "sub"})) << mode;
        ::unlink((tree / "NEW.TXT").c_str());
    }
}

// The devices are nodes of the fixture's own (a null device and a full one),
// so that a fault here never touches /dev.
TEST_F(FilesTest, TextFileRefusalsSayWhy) {
    // Opening a FIFO to write waits for a reader by default, and there is none here, so the test
    // would hang if the open did not look at the file's kind first.
    test::make_fifo(tree / "pipe");
    test::make_file_with(tree / "locked.txt", "keep");
    ::chmod((tree / "locked.txt").c_str(), 0444);
    const bool devices = ::mknod((tree / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                         ::mknod((tree / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    struct Case {
        const char *path;
        const char *mode;
        std::int16_t error;
    };
    // The mode decides which reason is given: for "x" the taken name comes first, so a FIFO is
    // error_file_exists, while for "w" it is error_not_a_file. A missing folder gives the same
    // error in both modes.
    std::vector<Case> cases = {
        {"PIPE", "w", error_not_a_file},
        {"PIPE", "x", error_file_exists},
        {"SUB", "w", error_access_denied},
        {"LOCKED.TXT", "w", error_access_denied},
        {"\\NOSUCH\\NEW.TXT", "w", error_path_not_found},
        {"\\NOSUCH\\NEW.TXT", "x", error_path_not_found},
    };
    if (devices) {
        cases.push_back({"NULL", "w", error_not_a_file});
        cases.push_back({"FULL", "w", error_not_a_file});
        cases.push_back({"NULL", "x", error_file_exists});
    }
    for (const Case &c : cases) {
        EXPECT_EQ(dos_open_text(c.path, c.mode), nullptr) << c.path << " " << c.mode;
        // The error is read straight after the refused open, before another call can set a new
        // one.
        EXPECT_EQ(dos_extended_error(), c.error) << c.path << " " << c.mode;
    }
    // The refusals must leave the nodes what they were, not turn them into regular files.
    EXPECT_TRUE(S_ISFIFO(lstat_of(tree / "pipe").st_mode));
    std::vector<std::string> names{"locked.txt", "pipe", "sub"};
    if (devices) {
        EXPECT_TRUE(S_ISCHR(lstat_of(tree / "null").st_mode));
        EXPECT_TRUE(S_ISCHR(lstat_of(tree / "full").st_mode));
        names = {"full", "locked.txt", "null", "pipe", "sub"};
    }
    EXPECT_EQ(test::names_in(tree.path()), names);
    // The skip comes last, so that the cases which need no root have been checked by then.
    if (!devices) GTEST_SKIP() << "device nodes need root; the FIFO cases ran";
}

// Closes the stream as well, so the caller must not use it afterwards.
std::string read_all(std::FILE *in) {
    std::string text;
    for (int c; (c = std::fgetc(in)) != EOF;) text += static_cast<char>(c);
    std::fclose(in);
    return text;
}

TEST_F(FilesTest, SettingsComeFromTheUserConfigFolder) {
    test::KeptEnvironment kept_environment{"XDG_CONFIG_HOME", "HOME"};
    TempDir config;
    TempDir home;
    test::make_dir(config / "zivo");
    test::make_dir(home / ".config");
    test::make_dir(home / ".config/zivo");
    test::make_file_with(config / "zivo/zivo9cfg.sav", "1 2\r\n3\x1a 4");
    test::make_file_with(home / ".config/zivo/zivo9cfg.sav", "5 6\r\n");
    test::make_file(home / ".config/zivo/empty.sav");
    test::make_dir(home / ".config/zivo/folder.sav");
    test::make_fifo(home / ".config/zivo/fifo.sav");
    test::make_file_with(tree / "zivo9cfg.sav", "7");  // the working directory is never asked
    ::setenv("HOME", home.path().c_str(), 1);
    struct Case {
        const char *name;
        // No value means that the variable is unset, which is not the same as set to an empty
        // string. Both are among the cases.
        std::optional<std::string> xdg;
        const char *file;
        const char *text;  // nullptr: none is opened
    };
    // An absolute XDG_CONFIG_HOME settles the folder for good: empty.sav exists under HOME, yet is
    // not looked for there. Unset, empty or relative, the variable is passed over and HOME/.config
    // is used.
    const Case cases[] = {
        {"XDG_CONFIG_HOME, in text mode", config.path(), "zivo9cfg.sav", "1 2\n3"},
        {"no XDG_CONFIG_HOME: HOME", std::nullopt, "zivo9cfg.sav", "5 6\n"},
        {"an empty one: HOME", "", "zivo9cfg.sav", "5 6\n"},
        {"a relative one: HOME", "zivo", "zivo9cfg.sav", "5 6\n"},
        {"missing there, found nowhere else", config.path(), "empty.sav", nullptr},
        {"empty", std::nullopt, "empty.sav", nullptr},
        {"a folder", std::nullopt, "folder.sav", nullptr},
        {"a FIFO, never waited for", std::nullopt, "fifo.sav", nullptr},
        {"missing", std::nullopt, "nosuch.sav", nullptr},
        {"no name of another folder", std::nullopt, "../zivo/zivo9cfg.sav", nullptr},
    };
    for (const Case &c : cases) {
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::FILE *in = dos_open_config(c.file);
        // Compares both ways: a file that should open and does not fails, and so does one that
        // opens but should not.
        EXPECT_EQ(in != nullptr, c.text != nullptr) << c.name;
        if (in != nullptr) {
            // The spare "" keeps a null pointer out of the string comparison when a file opens
            // against expectation; the line above has then reported it.
            EXPECT_EQ(read_all(in), c.text != nullptr ? c.text : "") << c.name;
        }
    }
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // With both variables unset there is no config folder at all, and the file of that name in the
    // working directory must not be taken in its place.
    EXPECT_EQ(dos_open_config("zivo9cfg.sav"), nullptr);
}

// In a UTF-8 locale a text file holds each code page 437 character as its
// UTF-8 form; elsewhere the bytes as they are. Reading never changes them.
TEST_F(FilesTest, TextFilesAreWrittenInTheUsersCharacterSet) {
    test::KeptEnvironment kept_locale{"LC_ALL"};
    // caf(e acute), a line, a box corner, the pound sign; then a tab and a form feed.
    const std::string text = "caf\x82 \xC4\xDA\x9C\t\f~\n";
    // Byte 0x82 becomes C3 A9, 0xC4 becomes E2 94 80, 0xDA becomes E2 94 8C and 0x9C becomes C2
    // A3. Tab and form feed stay control characters, though code page 437 also has glyphs for
    // their codes.
    const std::string utf8 = "caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x8C\xC2\xA3\t\f~\r\n";
    const std::string bytes = "caf\x82 \xC4\xDA\x9C\t\f~\r\n";
    struct Case {
        const char *locale;
        const char *mode;
        // A reference, so the strings above must outlive the table.
        const std::string &expected;
    };
    const Case cases[] = {
        {"C.UTF-8", "w", utf8},
        {"C.UTF-8", "x", utf8},
        {"C", "w", bytes},
        {"POSIX", "x", bytes},
    };
    for (const Case &c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        ::unlink((tree / "OUT.TXT").c_str());
        // The name was unlinked just before, or the "x" cases would find it taken. The locale
        // changes through the environment alone, so it has to be looked up again after each
        // change.
        EXPECT_EQ(write_text("OUT.TXT", c.mode, text), 0) << c.locale << " " << c.mode;
        EXPECT_EQ(test::read_file(tree / "OUT.TXT"), c.expected) << c.locale << " " << c.mode;
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::FILE *in = dos_open_text("OUT.TXT", "r");
    ASSERT_NE(in, nullptr);
    // The last case left code page 437 bytes on disk. Read in a UTF-8 locale they come back as
    // they are, with just the line end translated.
    EXPECT_EQ(read_all(in), "caf\x82 \xC4\xDA\x9C\t\f~\n");
    test::make_file_with(tree / "UTF8.TXT", utf8);
    in = dos_open_text("UTF8.TXT", "r");
    ASSERT_NE(in, nullptr);
    // UTF-8 in the file is not turned back into code page 437, so a written text with such
    // characters does not read back as the text that went in.
    EXPECT_EQ(read_all(in), "caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x8C\xC2\xA3\t\f~\n");
}

}  // namespace
}  // namespace zivo::files_test
