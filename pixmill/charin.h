// The console line editor of pixmill's questions.
#pragma once

#include <cstdint>

namespace pixmill {

// Reads one line of at most num - 1 characters into buff (its zero
// included), editing it on the current console row.
void charin(char* buff, int16_t num);

}  // namespace pixmill
