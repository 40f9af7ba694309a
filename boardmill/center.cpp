#include "boardmill/board.h"

namespace boardmill {

void center(const char*, int32_t*, int32_t*, int32_t, int32_t) {}

}  // namespace boardmill
