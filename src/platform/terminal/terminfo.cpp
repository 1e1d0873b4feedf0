/*
 * Wraps the curses calls that look up, fill in and send capabilities of the description loaded
 * last.
 */
#include "platform/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

namespace zivo::terminfo {

bool load(const char *term, int fd) {
    if (cur_term != nullptr) del_curterm(cur_term);
    // Given a place for the error, setupterm returns on failure instead of ending the program.
    int error = 0;
    return setupterm(term, fd, &error) == OK;
}

const char *string(const char *name) {
    const char *value = tigetstr(name);
    // tigetstr gives -1 for a name that is no string capability.
    return value == reinterpret_cast<const char *>(-1) ? nullptr : value;
}

int number(const char *name) { return tigetnum(name); }

bool flag(const char *name) { return tigetflag(name) > 0; }

const char *format(const char *capability, int first, int second) {
    return tiparm(capability, first, second);
}

void send(const char *capability, int (*put_byte)(int)) { tputs(capability, 1, put_byte); }

}  // namespace zivo::terminfo
