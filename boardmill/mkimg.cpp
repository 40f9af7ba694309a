#include "boardmill/board.h"

namespace boardmill {

void mkimg(const std::vector<rec>&, screen, int32_t, int32_t) {}
std::vector<uint8_t> rasterise(const std::vector<rec>&, screen, int32_t, int32_t) { return {}; }
void makeedge() {}
void copy(const char*, const char*) {}
void concat(const char*, const char*, const char*) {}

}  // namespace boardmill
