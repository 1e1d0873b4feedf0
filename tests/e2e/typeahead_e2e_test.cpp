#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;

// Keys typed faster than the program takes them, all sent in one write: each
// one counts, in order. A tree of 300 files F000.DAT ... F299.DAT, so that
// every key moves something, sorted by name, with as many rows as the
// terminal has (the settings file is listed too, after them).
class TypeAheadE2eTest : public ::testing::Test {
protected:
    static constexpr int files = 300;

    void SetUp() override {
        for (int i = 0; i < files; ++i) test::make_file(tree / name(i, "f%03d.dat"), 1);
        test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 103 0 1");
    }

    static std::string name(int i, const char *format = "F%03d     DAT") {
        char text[16];
        std::snprintf(text, sizeof text, format, i);
        return text;
    }

    std::unique_ptr<PtySession> start(int rows = 25) {
        auto session = std::make_unique<PtySession>(
            zivo_command({}), rows, 80, "xterm-256color",
            std::vector<std::string>{"ZIVO_DRIVES=C=" + tree.path(), "ZIVO_CWD_FILE"}, tree.path());
        EXPECT_TRUE(session->wait_for_text(" free."));
        EXPECT_EQ(session->text_at(2, 0, 12), name(0)) << session->screen_text();
        return session;
    }

    static std::string times(Key key, int count) {
        std::string bytes;
        for (int i = 0; i < count; ++i) bytes += test::xterm_sequence(key);
        return bytes;
    }

    // Whether the bar lies on the entry, in either column of the list.
    static bool bar_on(const PtySession &s, const std::string &entry) {
        for (int row = 2; row <= s.rows() - 5; ++row)
            for (int column : {0, 41})
                if (s.text_at(row, column, 12) == entry) return s.cell(row, column).bg == 7;
        return false;
    }

    TempDir tree;
};

TEST_F(TypeAheadE2eTest, TwoHundredRightsMoveTheBarTwoHundredEntries) {
    auto session = start();
    // The first Right puts the bar on F000, each after it moves it on one.
    session->send(times(Key::Right, 200));
    EXPECT_TRUE(session->wait_until([](const PtySession &s) { return bar_on(s, name(199)); }, 20000))
        << session->screen_text();
    // Nothing more is on its way: one more Right takes the bar to the next entry.
    session->send_key(Key::Right);
    EXPECT_TRUE(session->wait_until([](const PtySession &s) { return bar_on(s, name(200)); }, 20000))
        << session->screen_text();
}

TEST_F(TypeAheadE2eTest, TwoHundredDownsScrollTheListTwoHundredLines) {
    auto session = start();
    session->send(times(Key::Down, 200));
    EXPECT_TRUE(
        session->wait_until([](const PtySession &s) { return s.text_at(2, 0, 12) == name(200); }, 20000))
        << session->screen_text();
    session->send_key(Key::Up);
    EXPECT_TRUE(
        session->wait_until([](const PtySession &s) { return s.text_at(2, 0, 12) == name(199); }, 20000))
        << session->screen_text();
}

// Fifty Dels mark F000 to F049, and F10 removes exactly those. Del moves the
// bar no further than the page, so the page is the 50-row mode's 88 entries.
TEST_F(TypeAheadE2eTest, FiftyDelsMarkFiftyFiles) {
    auto session = start(50);
    session->send_key(Key::Right);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return bar_on(s, name(0)); }));
    session->send(times(Key::Delete, 50));
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return bar_on(s, name(50)); }, 20000))
        << session->screen_text();
    session->send_key(Key::F10);
    ASSERT_TRUE(session->wait_for_text("251 file(s)", 20000)) << session->screen_text();
    for (int i = 0; i < files; ++i) EXPECT_EQ(test::exists(tree / name(i, "f%03d.dat")), i >= 50) << i;
}

}  // namespace
}  // namespace zivo
