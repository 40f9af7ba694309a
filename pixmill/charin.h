// The console line editor of pixmill's questions.
#pragma once

#include <cstdint>

#include "platform/lineedit.h"

namespace pixmill {

// Reads one line of at most num - 1 characters into buff (its zero
// included), editing it on the current console row; a refused key rings the
// bell on standard output.
inline void charin(char* buff, int16_t num) { plat::edit_line(buff, num, {plat::line_style::bell_char, false}); }

}  // namespace pixmill
