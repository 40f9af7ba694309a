#include "boardmill/board.h"

namespace boardmill {

void trace(int32_t, const char*) {}

}  // namespace boardmill
