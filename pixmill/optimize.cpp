#include "pixmill/job.h"

namespace pixmill {

int16_t rowin(uint16_t*, uint16_t*) { return -1; }
void optx() {}
void opty() {}
void optb() {}

}  // namespace pixmill
