#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;

std::unique_ptr<PtySession> run_zivo(const TempDir &tree, const std::vector<std::string> &arguments = {},
                                     int rows = 25) {
    return std::make_unique<PtySession>(zivo_command(arguments), rows, 80, "xterm-256color",
                                        std::vector<std::string>{"ZIVO_DRIVES=C=" + tree.path(), "COMSPEC"},
                                        tree.path());
}

TEST(Options, AnswerAsCommandLineToolsDo) {
    TempDir tree;
    test::make_file(tree / "-x", 5);
    struct Case {
        const char *argument;
        int status;
        const char *output_start;
    };
    for (const Case &c :
         {Case{"-h", 0, "Usage: zivo [drive:][\\path\\][file[.ext]]\r\n"},
          Case{"--help", 0, "Usage: zivo [drive:][\\path\\][file[.ext]]\r\n"},
          Case{"-x", 2, "zivo: unknown option -x\r\nUsage: zivo [drive:][\\path\\][file[.ext]]\r\n"},
          Case{"--colour", 2, "zivo: unknown option --colour\r\n"}}) {
        SCOPED_TRACE(c.argument);
        auto session = run_zivo(tree, {c.argument});
        EXPECT_EQ(session->wait_exit(), c.status);
        EXPECT_EQ(session->output().rfind(c.output_start, 0), 0u) << session->output();
    }
    auto listed = run_zivo(tree, {"./-x"});
    ASSERT_TRUE(listed->wait_for_text(" free."));
    EXPECT_EQ(listed->text_at(2, 0, 8), "-X      ");
    EXPECT_NE(listed->row_text(21).find("1 file(s): 5 bytes"), std::string::npos);
}

// The bottom row names the Linux file under the bar when its name is not
// 8.3, and is blank otherwise and once the bar has gone.
TEST(BottomRow, ShowsTheHostNameOfTheEntryUnderTheBar) {
    TempDir tree;
    test::make_file(tree / "My Long Document.txt", 5);
    test::make_file(tree / "README.TXT", 5);
    test::make_file(tree / std::string("caf\xC3\xA9 \x01 \xE2\x82\xAC.txt"), 5);
    test::make_file(tree / (std::string(60, 'a') + "-middle-" + std::string(60, 'z') + ".txt"), 5);
    test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");  // sorted by name
    auto session = run_zivo(tree);
    ASSERT_TRUE(session->wait_for_text(" free."));
    // In the order of their aliases: AAAAAA~1.TXT, CAF..., MYLONG~1.TXT,
    // README.TXT, ZIVO9CFG.SAV.
    const std::string long_name = std::string(38, 'a') + "..." + std::string(35, 'z') + ".txt";
    for (const std::string &bottom :
         {long_name, std::string("caf\xC3\xA9 ? ?.txt"), std::string("My Long Document.txt"), std::string(),
          std::string("zivo9cfg.sav")}) {
        SCOPED_TRACE(bottom);
        session->send_key(Key::Right);
        ASSERT_TRUE(session->wait_until([&](const PtySession &s) {
            const std::string row = s.text_at(24, 0, 80);
            return row.rfind(bottom, 0) == 0 &&
                   row.find_first_not_of(' ', bottom.size()) == std::string::npos;
        })) << "["
            << session->text_at(24, 0, 80) << "]";
        if (!bottom.empty()) {
            EXPECT_EQ(session->cell(24, 0).fg, 7);
        }
    }
    session->send(" ");  // the bar goes, and the name with it
    ASSERT_TRUE(session->wait_until(
        [](const PtySession &s) { return s.text_at(24, 0, 80) == std::string(80, ' '); }));
    session->send_key(Key::Right);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.text_at(24, 0, 3) == "aaa"; }));
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(session->text_at(24, 0, 3), "   ");
}

TEST(TableFull, TheWarningStaysUntilAKey) {
    TempDir tree;
    for (int i = 0; i < 700; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.DAT", i);
        test::make_file(tree / name, 1);
    }
    auto session = run_zivo(tree);
    ASSERT_TRUE(session->wait_for_text("Warning!! More than 675 files and subdirectories found"))
        << session->screen_text();
    EXPECT_TRUE(session->wait_for_text("ZIVO cannot list them all.  Suggest you do some cleaning up!!"));
    EXPECT_TRUE(session->wait_for_text("Please press a key..."));
    session->settle();
    EXPECT_NE(session->screen_text().find("Warning!!"), std::string::npos) << "the first frame kept it";
    session->send(" ");
    ASSERT_TRUE(session->wait_for_text(" free."));
    EXPECT_EQ(session->screen_text().find("Warning!!"), std::string::npos);
    EXPECT_NE(session->row_text(21).find("675 file(s)"), std::string::npos) << session->row_text(21);
}

TEST(TooSmall, EscAndQEndTheProgramWithoutDeletingAnything) {
    for (const char *key : {"\x1b", "q"}) {
        SCOPED_TRACE(key[0] == 'q' ? "q" : "Esc");
        TempDir tree;
        test::make_file(tree / "a.txt", 1);
        auto session = run_zivo(tree);
        ASSERT_TRUE(session->wait_for_text(" free."));
        session->send_key(Key::Right);
        session->send_key(Key::Delete);  // marked
        ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.cell(2, 0).fg == 4; }));
        session->resize(20, 80);
        ASSERT_TRUE(session->wait_for_text("zivo needs a terminal of at least 80 x"));
        session->send(key);
        EXPECT_EQ(session->wait_exit(), 0);
        EXPECT_TRUE(test::exists(tree / "a.txt"));
    }
}

}  // namespace
}  // namespace zivo
