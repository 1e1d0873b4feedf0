// Reading the settings file "zivo9cfg.sav".
#pragma once

#include <cstdio>

#include "zivo.h"

namespace zivo {

// Reads up to eight integers from an open text stream as "%d %d ..." reads
// them: white space between, an optional sign, decimal digits kept in 16 bits
// as a 16-bit compiler keeps them (wrapping). Stops at the end or at the first
// text that is not an integer; the values read replace those in *values, the
// others stay. Returns how many were read.
int read_settings(std::FILE *file, Settings *values);

// Reads the settings file of that name into settings when it exists and is
// not empty, from the current directory or, without one there, from the
// user's config folder; a missing, empty or unreadable file leaves every
// value as it is.
void load_settings(const char *name);

}  // namespace zivo
