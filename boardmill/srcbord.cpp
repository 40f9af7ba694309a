#include "boardmill/board.h"

namespace boardmill {

screen srcbord(int32_t, std::vector<rec>&, int32_t*, int32_t*) { return {}; }

}  // namespace boardmill
