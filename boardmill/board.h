// boardmill's line editor (charin.cpp).
#pragma once

#include <cstdint>

namespace boardmill {

// Line editor (charin.cpp): at most num - 1 characters.
void charin(char* buff, int32_t num);

}  // namespace boardmill
