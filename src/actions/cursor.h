// The active-file cursor: a bar over one visible entry, moved with Left and
// Right, on which the file operations act.
#pragma once

#include <cstdint>

namespace zivo {

// Switches the cursor off; writes nothing (callers redraw where the bar was).
void leave_active_mode();

// One step forward or back through the visible entries, switching the
// cursor on first.
void cursor_forward();
void cursor_backward();

// The Right and Left keys: a step, or a turn to the next or previous screen
// at the edge of the visible entries.
void cursor_right();
void cursor_left();

// PgDn, and Right on the last visible entry when more entries follow: the
// cursor off, and the window moved on past the entries the last draw
// showed and drawn.
void show_next_page();

// After v, l or b, once the list has been redrawn: the bar moves on in the
// direction of the last arrow key, turning back at the last visible entry.
void cursor_resume();

// After the help pages, once the list has been redrawn: the bar is back on
// its entry.
void cursor_show_again();

// The cursor on entry i, the window moved to the screen that shows it.
void cursor_on_entry(std::int16_t index);

// true when the cursor is on and stands on a visible entry (a bar is shown).
bool active_entry_visible();

}  // namespace zivo
