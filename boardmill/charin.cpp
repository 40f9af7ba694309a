#include "boardmill/board.h"

namespace boardmill {

void charin(char* buff, int32_t) { buff[0] = 0; }

}  // namespace boardmill
