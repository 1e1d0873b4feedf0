// Inside the platform only: the terminfo database, kept apart because its
// header defines macros named like ordinary words (columns, lines).
#pragma once

namespace zivo::terminfo {

// Loads the description of a terminal type for output on fd; false when the
// type is unknown. Sends nothing.
bool load(const char *term, int fd);

// A string capability, nullptr when the terminal lacks it.
const char *string(const char *name);
// A numeric capability, -1 when absent; a boolean one.
int number(const char *name);
bool flag(const char *name);

// A parameterised capability filled in with one or two numbers.
const char *format(const char *capability, int first, int second = 0);

// Sends a string capability one byte at a time through put_byte, its delays
// ($<n>) turned into what the terminal needs: padding or nothing.
void send(const char *capability, int (*put_byte)(int));

}  // namespace zivo::terminfo
