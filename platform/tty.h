// What the console's text screen and the graphics view share on a
// terminal; internal to platform/.
#pragma once

namespace plat {

namespace tty {

// The size of the terminal on standard output in cells; false when it
// does not tell (not a terminal, or a size of 0).
bool size(int& cols, int& rows);

// Carries out a redraw that a signal asked for (the terminal was resized,
// or the program continued after a stop): the graphics view while the
// program is in graphics mode, otherwise the text screen. Cheap when none
// is due; called wherever the program waits or shows progress.
void service();

}  // namespace tty

namespace bgi {
// True while the alternate screen of the graphics view is up.
bool view_shown();
}  // namespace bgi

}  // namespace plat
