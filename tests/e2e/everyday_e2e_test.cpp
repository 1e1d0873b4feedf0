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

// On 80 x 24 the bottom row is not seen: the title row names the Linux file
// under the bar, right-aligned in place of the hint, in the title's colours,
// unless the name is its alias in other letter case. On 80 x 25 the title
// keeps its hint and the bottom row names the file.
TEST(TitleRow, ShowsTheHostNameWhereTheBottomRowIsMissing) {
    TempDir tree;
    test::make_file(tree / (std::string(60, 'a') + "-middle-" + std::string(60, 'z') + ".txt"), 5);
    test::make_file(tree / "Quarterly report for March.txt", 5);
    test::make_file(tree / "README.TXT", 5);
    test::make_file(tree / "readme2.txt", 5);
    test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");  // sorted by name
    const std::string path = "ZIVO 9.2 C:\\*.* ";
    const std::string cut = std::string(30, 'a') + "..." + std::string(27, 'z') + ".txt";
    const std::string quarterly = "Quarterly report for March.txt";
    // In the order of the aliases: AAAAAA~1.TXT, QUARTE~1.TXT, README.TXT,
    // README2.TXT, ZIVO9CFG.SAV; "" for the hint.
    const std::vector<std::string> names{path + cut, quarterly, "", "", ""};
    for (const int rows : {24, 25}) {
        SCOPED_TRACE(rows);
        auto session = run_zivo(tree, {}, rows);
        ASSERT_TRUE(session->wait_for_text(" free."));
        const std::string hint_row = session->row_text(0);
        ASSERT_EQ(hint_row.rfind(path + "F1: help", 0), 0u) << hint_row;
        const test::ScreenCell title = session->cell(0, 0);
        const test::ScreenCell hint = session->cell(0, 20);
        ASSERT_NE(hint.fg, title.fg);
        // name: the file's name, the whole row for one that fills it, or ""
        // for the hint. With the bottom row, the title keeps its hint.
        const auto title_is = [&](const std::string &name) {
            if (rows == 25) return session->settle() && session->row_text(0) == hint_row;
            std::string row = hint_row;
            if (name == quarterly)
                row = path + std::string(80 - path.size() - name.size(), ' ') + name;
            else if (!name.empty())
                row = name;
            return session->wait_until([&](const PtySession &s) { return s.row_text(0) == row; });
        };
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            session->send_key(Key::Right);
            ASSERT_TRUE(title_is(name)) << "[" << session->row_text(0) << "]";
            if (rows == 25) continue;
            // The name in the title's colours; the hint in its own.
            EXPECT_EQ(session->cell(0, 79).fg, title.fg);
            EXPECT_EQ(session->cell(0, 79).bg, title.bg);
            EXPECT_EQ(session->cell(0, 20).fg, name.empty() ? hint.fg : title.fg);
            EXPECT_EQ(session->cell(0, 20).bg, name.empty() ? hint.bg : title.bg);
        }
        session->send_key(Key::Left);
        session->send_key(Key::Left);
        session->send_key(Key::Left);  // back on QUARTE~1.TXT
        ASSERT_TRUE(title_is(quarterly)) << "[" << session->row_text(0) << "]";
        if (rows == 25) {
            EXPECT_EQ(session->text_at(24, 0, static_cast<int>(quarterly.size())), quarterly);
        }
        // The title is drawn afresh after the help pages, the name with it.
        session->send_key(Key::F1);
        ASSERT_TRUE(session->wait_for_text("HELP"));
        session->send("x");
        ASSERT_TRUE(session->wait_until(
            [](const PtySession &s) { return s.screen_text().find("HELP") == std::string::npos; }));
        ASSERT_TRUE(title_is(quarterly)) << "[" << session->row_text(0) << "]";
        session->send(" ");  // the bar goes, and the name with it
        ASSERT_TRUE(title_is("")) << "[" << session->row_text(0) << "]";
        EXPECT_EQ(session->cell(0, 20).fg, hint.fg);
        session->send("q");
        EXPECT_EQ(session->wait_exit(), 0);
    }
}

// A deep path leaves the name less than 20 columns: the path gives up its
// start for them, and a name longer still is cut in its middle.
TEST(TitleRow, ADeepPathGivesUpItsStartForTheName) {
    TempDir tree;
    const std::string folder = test::make_dir_chain(
        tree.path(), {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE", "FFFFFFFF"});
    for (const char *name : {"Quarterly report for March.txt", "Budget 2026.ods", "WIDE.TXT"})
        test::make_file(folder + "/" + name, 5);
    test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");
    // C:\AAAAAAAA\...\FFFFFFFF\*.*, 60 characters: 10 columns are left.
    const std::string listed = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\*.*";
    auto session = run_zivo(tree, {"\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\"}, 24);
    ASSERT_TRUE(session->wait_for_text(" free."));
    const std::string hint_row = session->row_text(0);
    ASSERT_EQ(hint_row.rfind("ZIVO 9.2 ...", 0), 0u) << hint_row;
    // "..", BUDGET~1.ODS, QUARTE~1.TXT, then WIDE.TXT, whose hint comes back.
    for (const std::string &row :
         {hint_row, "ZIVO 9.2 ..." + listed.substr(listed.size() - 52) + " Budget 2026.ods",
          "ZIVO 9.2 ..." + listed.substr(listed.size() - 47) + " Quarterl...March.txt", hint_row}) {
        session->send_key(Key::Right);
        ASSERT_TRUE(session->wait_until([&](const PtySession &s) { return s.row_text(0) == row; }))
            << "[" << session->row_text(0) << "]\n[" << row << "]";
    }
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
