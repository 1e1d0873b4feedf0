// What the end-to-end tests share: the pty harness, the fixtures and the
// zivo binary under test.
#pragma once

#include <string>

#include "fixture.h"
#include "pty_harness.h"

namespace zivo::e2e {

using test::Key;
using test::PtySession;
using test::TempDir;

inline const std::string zivo_binary = ZIVO_BINARY;

}  // namespace zivo::e2e
