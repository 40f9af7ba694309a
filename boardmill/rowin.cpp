#include "boardmill/board.h"

namespace boardmill {

int32_t rowin(char* buff, plat::raw_reader&) { buff[0] = 0; return -1; }
int32_t rowin2(char* buff, plat::raw_reader&) { buff[0] = 0; return -1; }

}  // namespace boardmill
