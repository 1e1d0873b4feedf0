// Start-up: from the command line to the first listing.
#pragma once

namespace zivo {

// The usage line of the early stops and of --help.
constexpr const char *usage_line = "Usage: zivo [drive:][\\path\\][file[.ext]]\n";

// The start-up sequence from the recording of the home drive to the first
// listing; ends the program itself at the early stops.
void start_up(int argc, char **argv);

}  // namespace zivo
