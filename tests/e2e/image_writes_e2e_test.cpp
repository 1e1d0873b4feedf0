// The keys that write, on a drive that is a FAT image: Del and F10, =, b and
// p. After each the volume passes fsck.fat -n and mtools shows the change;
// on a locked or write-protected image each says why and writes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;

// A 1.44 MB FAT12 volume (512-byte clusters) with AB.TXT, a long-named file,
// a read-only file and SUB\INNER.TXT; drive C holds "Host Notes.txt". Both
// are listed sorted by name.
class ImageWritesE2eTest : public ImageDriveE2eTest {
protected:
    // The order in which the files are put matters: the tests index what mdir lists, so AB.TXT,
    // MYLONG~1.BIN, READONLY.TXT and SUB are entries 0 to 3 and a file added later is looked for
    // at 4.
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat and mtools are not installed";
        fat = test::make_fat_image(files / "disk.img", 1440, {"-F", "12"});
        // 1000 bytes take 2 clusters of 512 and the 5003 bytes of the next file take 10 (9 hold
        // only 4608). The deletion test counts on both numbers.
        put("ab.txt", std::string(1000, 'a'), "AB.TXT");
        put("long.bin", std::string(5000, 'x') + "end", "My Long Name.bin");
        put("readonly.txt", "r", "READONLY.TXT");
        test::fat_mkdir(fat, "SUB");
        put("inner.txt", "inner", "SUB/INNER.TXT");
        test::fat_attrib(fat, "+r", "READONLY.TXT");
        test::make_file_with(tree / "Host Notes.txt", "notes from the host\n");
        // A fixed time, so that the copy test can check that the year, hour and minute travel with
        // the file. FAT keeps seconds in steps of two, and 10 fits that.
        test::set_mtime(tree / "Host Notes.txt", 2015, 5, 6, 7, 8, 10);
        test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");
    }

    // zivo on drive A unless told otherwise, once it has listed.
    std::unique_ptr<PtySession> start(const std::vector<std::string> &arguments = {"A:"}) {
        // The base class is named because this start hides its namesake; a plain start(arguments)
        // would call itself without end.
        auto session = ImageDriveE2eTest::start(arguments);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
        // returns the session cannot do.
        EXPECT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
        return session;
    }

    // Looks down the left column only, at screen rows 2 to 20, for the background that marks the
    // bar. -1 means that the bar is off or not in that column.
    static int bar_row(const PtySession &session) {
        for (int row = 2; row <= 20; ++row)
            if (session.cell(row, 0).bg == 7) return row;
        return -1;
    }

    // Moves the bar onto the entry whose line starts with name.
    static void bar_onto(PtySession &session, const std::string &name) {
        const int target = left_row_of(session, name);
        // Entries start at screen row 2, so a row of 1 or less means that the name is not in the
        // left column.
        ASSERT_GT(target, 1) << name << " is not listed:\n" << session.screen_text();
        // The left column has 19 rows, so 40 moves are more than any way through it needs; the
        // limit turns a bar that is stuck into a failure instead of an endless loop.
        for (int moves = 0; moves < 40; ++moves) {
            const int bar = bar_row(session);
            if (bar == target) return;
            // A bar that is off counts as row -1, which is above every target, so the first key is
            // Right. With the bar on row 5 and the target on row 3, two Lefts follow.
            session.send_key(bar < target ? Key::Right : Key::Left);
            // The screen must show the move before the row is read again; a stale row would send
            // one key too many and overshoot. A timeout is not fatal here: the next pass reads the
            // row and tries again.
            session.wait_until([bar](const PtySession &s) { return bar_row(s) != bar; });
        }
        FAIL() << "the bar does not reach " << name << ":\n" << session.screen_text();
    }
};

TEST_F(ImageWritesE2eTest, DelMarksAndF10DeletesTheMarkedFiles) {
    const std::uint64_t free_before = test::mdir_bytes_free(fat);
    auto session = start();
    // The read-only one is marked too, and stays.
    for (const char *name : {"AB       TXT", "MYLONG~1 BIN", "READONLY TXT"}) {
        bar_onto(*session, name);
        const int row = left_row_of(*session, name);
        session->send_key(Key::Delete);
        // Foreground 4 is how a marked entry is drawn. The row is captured by value, as the bar
        // moves on to another entry in the next pass.
        ASSERT_TRUE(session->wait_until([row](const PtySession &s) { return s.cell(row, 0).fg == 4; }))
            << name << "\n"
            << session->screen_text();
    }
    session->send_key(Key::F10);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) {
        return left_row_of(s, "AB       TXT") < 0 && left_row_of(s, "MYLONG~1 BIN") < 0;
    })) << session->screen_text();
    EXPECT_GT(left_row_of(*session, "READONLY TXT"), 1) << session->screen_text();
    // Both spellings are searched because the messages differ: one begins with "Drive A:", another
    // ends in "drive A".
    for (const char *refusal : {"drive A", "Drive A"})
        EXPECT_EQ(session->screen_text().find(refusal), std::string::npos) << session->screen_text();
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);

    EXPECT_EQ(test::fsck_complaints(fat), "");
    const std::vector<test::MdirEntry> root = test::mdir_entries(fat, "");
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].name, "READONLY.TXT");
    EXPECT_EQ(root[1].name, "SUB");
    // 2 clusters of AB.TXT and 10 of the long-named file make 12 * 512 = 6144 bytes more than
    // before. The root folder of a FAT12 volume has a fixed area, so the freed entries add
    // nothing.
    EXPECT_EQ(test::mdir_bytes_free(fat), free_before + (2 + 10) * 512u) << "both chains freed";
}

TEST_F(ImageWritesE2eTest, MarksLeftAtTheExitAreDeletedOnYes) {
    auto session = start();
    bar_onto(*session, "AB       TXT");
    session->send_key(Key::Delete);
    // Leaving with a mark pending brings up the question first; after the "y" the program ends by
    // itself, with no further key.
    session->send_key(Key::Escape);
    ASSERT_TRUE(session->wait_for_text("Remove file(s) marked for deletion? y/n")) << session->screen_text();
    session->send("y");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(test::fsck_complaints(fat), "");
    const std::vector<test::MdirEntry> root = test::mdir_entries(fat, "");
    // Three of the four entries are left, and with AB.TXT gone the long-named file moves up to
    // index 0.
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].name, "MYLONG~1.BIN");
}

TEST_F(ImageWritesE2eTest, EqualsTogglesTheReadOnlyFlag) {
    auto session = start();
    bar_onto(*session, "AB       TXT");
    const int ab = left_row_of(*session, "AB       TXT");
    session->send("=");
    // 13 columns are the 8 of the name, a space, the 3 of the extension and the flag, which is "+"
    // for read-only and a space otherwise.
    ASSERT_TRUE(session->wait_until([ab](const PtySession &s) {
        return s.text_at(ab, 0, 13) == "AB       TXT+";
    })) << session->screen_text();
    // Bit 0 of the attributes is read-only. It is read while the program still runs, so the change
    // has to be in the image by the time the flag shows, not just at the exit.
    EXPECT_EQ(test::mattrib_of(fat, "/AB.TXT") & 1, 1);
    bar_onto(*session, "READONLY TXT");
    const int readonly = left_row_of(*session, "READONLY TXT");
    session->send("=");
    ASSERT_TRUE(session->wait_until([readonly](const PtySession &s) {
        return s.text_at(readonly, 0, 13) == "READONLY TXT ";
    })) << session->screen_text();
    EXPECT_EQ(test::mattrib_of(fat, "/READONLY.TXT") & 1, 0);
    EXPECT_EQ(test::fsck_complaints(fat), "");
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(test::mattrib_of(fat, "/AB.TXT") & 1, 1) << "as the flag showed it";
}

TEST_F(ImageWritesE2eTest, BCopiesAHostFileIntoTheImageAndAsksBeforeReplacingIt) {
    // An empty argument list replaces the default "A:", so the listing is that of drive C, where
    // the host file is.
    auto session = start({});
    bar_onto(*session, "HOSTNO");
    session->send("b");
    ASSERT_TRUE(session->wait_for_text("Copy to where?"));
    session->send("A:\\\r");
    ASSERT_TRUE(box_says(*session, "        1 file(s) copied")) << session->screen_text();
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    ASSERT_TRUE(session->settle());
    std::vector<test::MdirEntry> root = test::mdir_entries(fat, "");
    // The four entries of SetUp and the copy, which comes last.
    ASSERT_EQ(root.size(), 5u);
    EXPECT_EQ(root[4].name, "HOSTNO~1.TXT");
    EXPECT_EQ(root[4].long_name, "Host Notes.txt");
    // "notes from the host" is 19 characters, and the newline makes 20.
    EXPECT_EQ(root[4].size, 20u);
    EXPECT_EQ(root[4].year, 2015);
    EXPECT_EQ(root[4].hour, 7);
    EXPECT_EQ(root[4].minute, 8);
    EXPECT_EQ(test::mtype_of(fat, "/HOSTNO~1.TXT"), "notes from the host\n");
    EXPECT_EQ(test::fsck_complaints(fat), "");

    // The same file, rewritten on the host, copied again: asked, and replaced.
    test::make_file_with(tree / "Host Notes.txt", "rewritten\n");
    bar_onto(*session, "HOSTNO");
    session->send("b");
    ASSERT_TRUE(session->wait_for_text("Copy to where?"));
    session->send("A:\\\r");
    // Only the folder was typed; the question names the file by the short alias that the first
    // copy was given.
    ASSERT_TRUE(box_says(*session, "Overwrite A:\\HOSTNO~1.TXT (Yes/No)? ")) << session->screen_text();
    session->send("y");
    // The question going away is not enough: the summary with " free." has to be back too, which
    // shows that the listing is drawn again.
    ASSERT_TRUE(session->wait_until([](const PtySession &s) {
        return s.screen_text().find("(Yes/No)?") == std::string::npos &&
               s.screen_text().find(" free.") != std::string::npos;
    })) << session->screen_text();
    ASSERT_TRUE(session->settle());
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    root = test::mdir_entries(fat, "");
    ASSERT_EQ(root.size(), 5u) << "in place of the first copy";
    EXPECT_EQ(root[4].long_name, "Host Notes.txt");
    EXPECT_EQ(test::mtype_of(fat, "/HOSTNO~1.TXT"), "rewritten\n");
    EXPECT_EQ(test::fsck_complaints(fat), "");
}

TEST_F(ImageWritesE2eTest, PWritesAReportOntoTheImageAndAsksBeforeReplacingIt) {
    auto session = start();
    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("A:\\R.TXT\r");
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    ASSERT_TRUE(session->settle());
    std::string report = test::mtype_of(fat, "/R.TXT");
    // rfind with position 0 can match only at the very start, so this checks what the report
    // begins with.
    EXPECT_EQ(report.rfind("    ZIVO 9.2 Listing of A:\\*.*\r\n", 0), 0u) << report;
    // The line break and the four-space margin tie the match to the start of a report line.
    EXPECT_NE(report.find("\r\n    AB       TXT        1000 "), std::string::npos) << report;
    EXPECT_EQ(report.find("    R        TXT"), std::string::npos) << "listed before it was written";
    EXPECT_EQ(test::fsck_complaints(fat), "");

    // Listed again, the report is among the files of the second one.
    session->send_key(Key::F10);
    // The report is made from the listing in memory, so the second one can contain R.TXT only once
    // the new listing has it.
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return left_row_of(s, "R        TXT") > 1; }))
        << session->screen_text();
    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("A:\\R.TXT\r");
    ASSERT_TRUE(box_says(*session, "Overwrite A:\\R.TXT (Yes/No)?")) << session->screen_text();
    session->send("y");
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    ASSERT_TRUE(session->settle());
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    report = test::mtype_of(fat, "/R.TXT");
    EXPECT_EQ(report.rfind("    ZIVO 9.2 Listing of A:\\*.*\r\n", 0), 0u) << report;
    EXPECT_NE(report.find("\r\n    R        TXT "), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
    int reports = 0;
    // Each comparison adds 0 or 1, so a replacement that left the old entry beside the new one
    // would count 2.
    for (const test::MdirEntry &entry : test::mdir_entries(fat, "")) reports += entry.name == "R.TXT";
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(test::fsck_complaints(fat), "");
}

// Another program holding the image exclusively, or an image that may not be
// written: =, Del with F10, p and b onto the image each say why, and the
// image stays as it was.
TEST_F(ImageWritesE2eTest, KeysThatWouldWriteALockedOrWriteProtectedImageSaySo) {
    // The name labels the trace and picks the setup below; the message is the text that all four
    // keys must bring up in that case.
    struct Case {
        const char *name;
        const char *message;
    };
    const Case cases[] = {
        {"locked", "Drive A: is in use by another program"},
        {"write-protected", "Write protect error writing drive A"},
    };
    const std::string pristine = test::read_file(fat.path);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same bytes. This write needs the image unlocked and writable,
        // which the end of the previous pass sees to.
        test::make_file_with(fat.path, pristine);
        int held = -1;
        std::unique_ptr<test::SmallDisk> disk;
        const std::string mapped = fat.path;
        if (std::string(c.name) == "locked") {
            // flock takes an exclusive lock on a read-only descriptor too. O_CLOEXEC keeps the
            // descriptor out of the program under test, which therefore meets the lock as a
            // stranger would.
            held = ::open(fat.path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        } else if (::geteuid() != 0) {
            ASSERT_EQ(::chmod(fat.path.c_str(), 0444), 0);
        } else {
            // Root may write any file: the image lies on a disk mounted read-only.
            disk = std::make_unique<test::SmallDisk>(2048);
            if (!disk->mounted()) GTEST_SKIP() << "no read-only disk can be mounted";
            // The copy has to be in place before the disk turns read-only.
            test::make_file_with(*disk / "disk.img", pristine);
            ASSERT_TRUE(disk->make_read_only());
            // The comparison of bytes before and after now reads the copy on that disk; mapped
            // keeps the first path for the end of the pass.
            fat.path = *disk / "disk.img";
        }
        const std::string before = test::read_file(fat.path);
        auto session = start();
        ASSERT_GT(left_row_of(*session, "AB       TXT"), 1) << "the image still lists";

        bar_onto(*session, "AB       TXT");
        const int ab = left_row_of(*session, "AB       TXT");
        session->send("=");
        ASSERT_TRUE(session->wait_for_text(c.message)) << session->screen_text();
        session->send(" ");
        // The box must be gone before the next key is tried, or the next wait would find this old
        // message and pass at once.
        ASSERT_TRUE(session->wait_until([&](const PtySession &s) {
            return s.screen_text().find(c.message) == std::string::npos;
        })) << session->screen_text();
        EXPECT_EQ(session->text_at(ab, 0, 13), "AB       TXT ") << "the flag as the file has it";

        bar_onto(*session, "AB       TXT");
        session->send_key(Key::Delete);
        session->send_key(Key::F10);
        ASSERT_TRUE(session->wait_for_text(c.message)) << session->screen_text();
        session->send(" ");
        // The refused file has to be back in the listing as well, since the steps below put the
        // bar on it again.
        ASSERT_TRUE(session->wait_until([&](const PtySession &s) {
            return s.screen_text().find(c.message) == std::string::npos && left_row_of(s, "AB       TXT") > 1;
        })) << session->screen_text();

        session->send("p");
        ASSERT_TRUE(session->wait_for_text("File to print?"));
        session->send("A:\\R.TXT\r");
        ASSERT_TRUE(session->wait_for_text(c.message)) << session->screen_text();
        session->send(" ");
        ASSERT_TRUE(session->wait_until([&](const PtySession &s) {
            return s.screen_text().find(c.message) == std::string::npos;
        })) << session->screen_text();

        bar_onto(*session, "AB       TXT");
        session->send("b");
        ASSERT_TRUE(session->wait_for_text("Copy to where?"));
        // Source and target are both on the image: reading AB.TXT works, and only the write into
        // SUB is refused.
        session->send("A:\\SUB\r");
        ASSERT_TRUE(session->wait_for_text(c.message)) << session->screen_text();
        ASSERT_TRUE(session->wait_for_text("Press any key to continue"));
        session->send(" ");
        ASSERT_TRUE(session->wait_until([](const PtySession &s) {
            return s.screen_text().find("Press any key") == std::string::npos;
        })) << session->screen_text();
        ASSERT_TRUE(session->settle());
        session->send("q");
        EXPECT_EQ(session->wait_exit(), 0) << session->screen_text();
        EXPECT_TRUE(test::read_file(fat.path) == before) << "the image is not written";
        // Closing the descriptor drops the lock, and the mode and path are put back, so that the
        // next case can rewrite the image.
        if (held >= 0) ::close(held);
        ::chmod(mapped.c_str(), 0644);
        fat.path = mapped;
    }
}

}  // namespace
}  // namespace zivo
