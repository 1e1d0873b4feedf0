// The shell snippets of scripts/: bash, zsh and fish, each run interactively
// with the snippet in its start-up files, follow zivo's exit into the
// directory it chose, also when zivo was stopped with Ctrl-Z and ended after
// fg, and leave no file behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;
const std::string source_dir = ZIVO_SOURCE_DIR;

struct Shell {
    const char *name;
    const char *rc_file;  // under HOME
    std::string rc;       // the prompt "shell> ", the snippet, and aliases or functions that it must pass by
};

// The shell as PATH finds it; "" when it is not installed.
std::string installed(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

const std::vector<Shell> &shells() {
    static const std::string aliases =
        "alias cat=false stat=false mktemp=false rm=false rmdir=false cd=false\n";
    static const std::vector<Shell> all{
        {"bash", ".bashrc",
         "PS1='shell> '\nHISTFILE=\n" + aliases + ". '" + source_dir + "/scripts/zivo.bash'\n"},
        {"zsh", ".zshrc", "PS1='shell> '\n" + aliases + ". '" + source_dir + "/scripts/zivo.bash'\n"},
        {"fish", ".config/fish/config.fish",
         "set -g fish_greeting\nfunction fish_prompt; printf 'shell> '; end\n"
         "for name in cat stat mktemp rm rmdir; function $name; return 1; end; end\n"},
    };
    return all;
}

// The names in the folder, but for those fish keeps there for itself.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (const std::string name = entry.path().filename().string(); name.rfind("fish", 0) != 0)
            names.push_back(name);
    return names;
}

// The cursor waits after "shell> " on an otherwise empty row.
bool at_prompt(const PtySession &s) {
    int row = 0;
    int column = 0;
    s.cursor(&row, &column);
    const std::string text = s.row_text(row);
    return column == 7 && text.rfind("shell> ", 0) == 0 &&
           text.find_first_not_of(' ', 7) == std::string::npos;
}

// A tree with sub/deep, mapped as drive C; a home with the shell's start-up
// files; TMPDIR and XDG_RUNTIME_DIR of their own, so that every file the
// snippet makes shows.
class ShellE2eTest : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {
protected:
    void SetUp() override {
        test::make_dir(tree / "sub");
        test::make_dir(tree / "sub/deep");
        test::make_file(tree / "sub/deep/inner.txt", 3);
    }

    std::unique_ptr<PtySession> start(const Shell &shell, bool private_runtime) {
        std::filesystem::create_directories(std::filesystem::path(home / shell.rc_file).parent_path());
        test::make_file_with(home / shell.rc_file, shell.rc);
        if (std::string(shell.name) == "fish") {
            // Where the README puts it.
            std::filesystem::create_directories(home / ".config/fish/conf.d");
            test::make_file_with(home / ".config/fish/conf.d/zivo.fish",
                                 test::read_file(source_dir + "/scripts/zivo.fish"));
        }
        // A runtime folder that others may write is passed over for one of mktemp's.
        EXPECT_EQ(::chmod(runtime.path().c_str(), private_runtime ? 0700 : 0777), 0);
        const std::string bin_dir = std::filesystem::path(zivo_binary).parent_path();
        auto session = std::make_unique<PtySession>(
            std::vector<std::string>{installed(shell.name), "-i"}, 25, 80, "xterm-256color",
            std::vector<std::string>{"HOME=" + home.path(), "TMPDIR=" + tmp.path(),
                                     "XDG_RUNTIME_DIR=" + runtime.path(), "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                     "ZDOTDIR", "ENV", "BASH_ENV", "PROMPT_COMMAND", "ZIVO_CWD_FILE",
                                     "COMSPEC", "ZIVO_DRIVES=C=" + tree.path(), path_with(bin_dir)},
            tree.path());
        EXPECT_TRUE(session->wait_until(at_prompt, 10000)) << session->screen_text();
        return session;
    }

    // The shell's own pwd, through a file of its own for each question.
    std::string pwd_of(PtySession &shell) {
        const std::string out = answers / std::to_string(++asked);
        shell.send("pwd > '" + out + "'\r");
        EXPECT_TRUE(shell.wait_until([&](const PtySession &) {
            const std::string text = test::exists(out) ? test::read_file(out) : "";
            return !text.empty() && text.back() == '\n';
        })) << shell.screen_text();
        EXPECT_TRUE(shell.wait_until(at_prompt)) << shell.screen_text();
        const std::string text = test::exists(out) ? test::read_file(out) : "";
        return text.empty() ? text : text.substr(0, text.size() - 1);
    }

    // What the snippet keeps while this shell runs: nothing in the private
    // runtime folder, else one empty folder of mktemp's.
    void expect_nothing_left(bool private_runtime, const std::string &when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(names_in(runtime.path()), std::vector<std::string>{});
        const std::vector<std::string> made = names_in(tmp.path());
        if (private_runtime) {
            EXPECT_EQ(made, std::vector<std::string>{});
        } else {
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(test::mode_of(tmp / made[0]) & 07777, 0700u);
            EXPECT_EQ(names_in(tmp / made[0]), std::vector<std::string>{});
        }
    }

    TempDir tree;
    TempDir home;
    TempDir tmp;
    TempDir runtime;
    TempDir answers;
    int asked = 0;
};

TEST_P(ShellE2eTest, FollowsQuitAlsoAfterCtrlZAndFg) {
    const Shell &shell = shells().at(std::get<0>(GetParam()));
    const bool private_runtime = std::get<1>(GetParam());
    if (installed(shell.name).empty()) GTEST_SKIP() << shell.name << " is not installed";
    auto session = start(shell, private_runtime);

    session->send("zivo sub/\r");
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    session->send("q");
    ASSERT_TRUE(session->wait_until(at_prompt)) << session->screen_text();
    EXPECT_EQ(pwd_of(*session), tree / "sub");
    expect_nothing_left(private_runtime, "after q");

    // Stopped, the function has returned: the shell stays until zivo ends.
    session->send("zivo deep/\r");
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 C:\\SUB\\DEEP\\*.*")) << session->screen_text();
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    session->send("\x1a");
    ASSERT_TRUE(session->wait_until(at_prompt)) << session->screen_text();
    EXPECT_EQ(pwd_of(*session), tree / "sub");
    expect_nothing_left(private_runtime, "stopped");

    session->send("fg\r");
    ASSERT_TRUE(session->wait_until([](const PtySession &s) {
        return s.screen_text().find("shell>") == std::string::npos &&
               s.row_text(23).find(" free.") != std::string::npos;
    })) << session->screen_text();
    ASSERT_TRUE(session->settle());
    session->send("q");
    ASSERT_TRUE(session->wait_until(at_prompt)) << session->screen_text();
    EXPECT_EQ(pwd_of(*session), tree / "sub/deep");
    expect_nothing_left(private_runtime, "after fg and q");

    session->send("exit\r");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(names_in(runtime.path()), std::vector<std::string>{});
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellE2eTest,
                         ::testing::Combine(::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{2}),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, bool>> &param) {
                             return std::string(shells().at(std::get<0>(param.param)).name) +
                                    (std::get<1>(param.param) ? "_PrivateRuntimeFolder"
                                                              : "_RuntimeFolderOthersMayWrite");
                         });

}  // namespace
}  // namespace zivo
