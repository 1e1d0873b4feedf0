// What the tests of the DOS file services on host drives share: drive C on a
// temporary folder that holds SUB, and a search's records by name.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dos_fixture.h"
#include "fixture.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace zivo::files_test {

using test::all_but_volumes;
using test::find_all;
using test::host_cwd;
using test::lstat_of;
using test::names_of;
using test::TempDir;

inline std::map<std::string, FindRecord> by_name(const std::vector<FindRecord> &records) {
    std::map<std::string, FindRecord> map;
    for (const FindRecord &record : records) map[record.name] = record;
    return map;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_dir(tree / "sub");
        test::start_drives_in("C=" + tree.path(), tree.path());
    }
    TempDir tree;
};

}  // namespace zivo::files_test
