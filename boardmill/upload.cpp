#include "boardmill/board.h"

namespace boardmill {

int32_t upload(std::vector<rec>&, plat::raw_reader&) { return 0; }

}  // namespace boardmill
