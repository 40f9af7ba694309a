#include "boardmill/board.h"

namespace boardmill {

board_state bs;
void reset_board() { bs = board_state{}; }
int main() { return 1; }
void datain() {}
void nextrow(int32_t) {}
int32_t values(int32_t*, int32_t*, int32_t*, plat::raw_reader&) { return 1; }
void makespc(plat::raw_reader&, std::vector<rec>&, int32_t&, int32_t&) {}

}  // namespace boardmill
