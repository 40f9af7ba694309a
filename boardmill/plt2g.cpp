#include "boardmill/board.h"

namespace boardmill {

void plt2g(const char*, const std::vector<rec>&, int32_t, int32_t) {}

}  // namespace boardmill
