// Whether the user's batch file would be found, and where zivo says it
// looked when it would not be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fixture.h"
#include "platform/interpreter.h"

namespace zivo {
namespace {

TEST(UserCommand, NotFoundNamesTheConfigFolderWithTheHomeAsTilde) {
    test::KeptEnvironment kept{"HOME", "XDG_CONFIG_HOME", "PATH", "COMSPEC"};
    test::TempDir home;
    test::TempDir bin;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("COMSPEC");
    ::setenv("PATH", bin.path().c_str(), 1);
    char looked[256] = "unchanged";
    EXPECT_FALSE(dos_command_found("zivouser.bat", looked, sizeof looked));
    EXPECT_STREQ(looked, "~/.config/zivo");

    // A config folder outside the home is named as it is.
    test::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    EXPECT_FALSE(dos_command_found("zivouser.bat", looked, sizeof looked));
    EXPECT_EQ(std::string(looked), config.path() + "/zivo");

    // Found along PATH, or in the config folder.
    test::make_file_with(bin / "zivouser.bat", "true\n");
    EXPECT_TRUE(dos_command_found("zivouser.bat", looked, sizeof looked));
    std::remove((bin / "zivouser.bat").c_str());
    test::make_dir(config / "zivo");
    test::make_file_with(config / "zivo/zivouser.bat", "true\n");
    EXPECT_TRUE(dos_command_found("zivouser.bat", looked, sizeof looked));
}

}  // namespace
}  // namespace zivo
