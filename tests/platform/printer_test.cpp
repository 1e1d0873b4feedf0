#include "platform/printer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fixture.h"

namespace zivo {
namespace {

using test::TempDir;

void set_or_unset(const char *name, const std::optional<std::string> &value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

std::optional<std::string> variable(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A print queue that keeps its job in the file "job" beside it.
void make_queue(const std::string &directory, const char *name) {
    test::make_file_with(directory + "/" + name, "#!/bin/sh\n/bin/cat > '" + directory + "/job'\n");
    ::chmod((directory + "/" + name).c_str(), 0755);
}

// The working directory follows the folder browsed: neither the queue nor the
// spool file may come from there.
TEST(Printer, QueueAndSpoolNeverComeFromTheWorkingDirectory) {
    const std::optional<std::string> path = variable("PATH");
    const std::optional<std::string> tmpdir = variable("TMPDIR");
    TempDir work;
    TempDir bin;
    make_queue(work.path(), "lpr");
    make_queue(work.path(), "lp");
    ASSERT_EQ(::chdir(work.path().c_str()), 0);

    ::setenv("PATH", ":.:", 1);
    EXPECT_EQ(printer_open(), nullptr);

    make_queue(bin.path(), "lp");
    ::setenv("PATH", (".:" + bin.path()).c_str(), 1);
    ::setenv("TMPDIR", "spool", 1);  // relative: not taken, so it need not exist
    std::FILE *printer = printer_open();
    ASSERT_NE(printer, nullptr);
    std::fputs("one\ntwo\n", printer);
    EXPECT_EQ(std::fclose(printer), 0);
    EXPECT_EQ(test::read_file(bin / "job"), "one\r\ntwo\r\n");
    EXPECT_FALSE(test::exists(work / "job"));

    set_or_unset("PATH", path);
    set_or_unset("TMPDIR", tmpdir);
    ::chdir("/");
}

// A print queue of a UTF-8 locale gets the code page 437 characters as UTF-8,
// and its form feeds and line ends as they are.
TEST(Printer, SendsTheTextInTheUsersCharacterSet) {
    const std::optional<std::string> path = variable("PATH");
    const std::optional<std::string> all = variable("LC_ALL");
    TempDir bin;
    make_queue(bin.path(), "lpr");
    ::setenv("PATH", bin.path().c_str(), 1);
    struct Case {
        const char *locale;
        std::string job;
    };
    const Case cases[] = {
        {"C.UTF-8", "\xC3\xA9t\xC3\xA9 \xE2\x95\x90\r\n\f2\r\n"},
        {"C", "\x82t\x82 \xCD\r\n\f2\r\n"},
    };
    for (const Case &c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        std::FILE *printer = printer_open();
        ASSERT_NE(printer, nullptr) << c.locale;
        std::fputs("\x82t\x82 \xCD\n\f2\n", printer);
        EXPECT_EQ(std::fclose(printer), 0) << c.locale;
        EXPECT_EQ(test::read_file(bin / "job"), c.job) << c.locale;
    }
    set_or_unset("PATH", path);
    set_or_unset("LC_ALL", all);
}

}  // namespace
}  // namespace zivo
