// What the end-to-end tests share: the pty harness, the fixtures, the zivo
// binary under test and how its screens are read.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "pty_harness.h"

namespace zivo::e2e {

using test::Key;
using test::PtySession;
using test::TempDir;

inline const std::string zivo_binary = ZIVO_BINARY;

// The command line of zivo with the arguments.
inline std::vector<std::string> zivo_command(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{zivo_binary};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// "PATH=" with the folders (':' between) before the PATH of the tests.
inline std::string path_with(const std::string &folders) {
    const char *path = std::getenv("PATH");
    return "PATH=" + folders + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// The row of the left column whose line starts with the text; -1 when none does.
inline int left_row_of(const PtySession &session, const std::string &line_start) {
    for (int row = 2; row <= 20; ++row)
        if (session.text_at(row, 0, static_cast<int>(line_start.size())) == line_start) return row;
    return -1;
}

// Waits for a box whose first text row holds the text, or for the box to go.
// A message box has its text on row 13; the command box, over the program's
// question box, on row 14.
inline bool box_says(PtySession &session, const std::string &text) {
    return session.wait_until([&](const PtySession &s) {
        return s.row_text(13).find(text) != std::string::npos || s.row_text(14).find(text) != std::string::npos;
    });
}
inline bool box_gone(PtySession &session) {
    return session.wait_until(
        [](const PtySession &s) { return s.cell(13, 5).text != "│" && s.cell(14, 5).text != "│"; });
}

// A FAT image as drive A beside drive C on a tree: files put into it are
// made in a folder of their own first, dated 1993-03-12 10:35:00.
class ImageDriveE2eTest : public ::testing::Test {
protected:
    // A host file dated 1993-03-12 10:35:00, copied into the image under name.
    void put(const std::string &host, const std::string &content, const std::string &name) {
        test::make_file_with(files / host, content);
        test::set_mtime(files / host, 1993, 3, 12, 10, 35);
        test::fat_put(fat, files / host, name);
    }

    // zivo in 80 x 25 on drive A unless told otherwise, started in the tree;
    // the folder it leaves the shell in goes to files/cwd.
    std::unique_ptr<PtySession> start(const std::vector<std::string> &arguments = {"A:"}) {
        return std::make_unique<PtySession>(
            zivo_command(arguments), 25, 80, "xterm-256color",
            std::vector<std::string>{"ZIVO_DRIVES=C=" + tree.path() + ";A=" + fat.path, "COMSPEC",
                                     "ZIVO_CWD_FILE=" + (files / "cwd")},
            tree.path());
    }

    TempDir tree;
    TempDir files;
    test::FatImage fat;
};

}  // namespace zivo::e2e
