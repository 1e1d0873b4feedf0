#include "platform/printer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fixture.h"

namespace zivo {
namespace {

using test::TempDir;

// A print queue that keeps its job in the file "job" beside it.
void make_queue(const std::string &directory, const char *name) {
    test::make_script(directory + "/" + name, "/bin/cat > '" + directory + "/job'");
}

// The working directory follows the folder browsed: neither the queue nor the
// spool file may come from there.
TEST(Printer, QueueAndSpoolNeverComeFromTheWorkingDirectory) {
    const test::KeptEnvironment kept_environment{"PATH", "TMPDIR"};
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

    ::chdir("/");
}

// A print queue of a UTF-8 locale gets the code page 437 characters as UTF-8,
// and its form feeds and line ends as they are.
TEST(Printer, SendsTheTextInTheUsersCharacterSet) {
    const test::KeptEnvironment kept_environment{"PATH", "LC_ALL"};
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
}

}  // namespace
}  // namespace zivo
