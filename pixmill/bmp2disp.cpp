#include "pixmill/job.h"

namespace pixmill {

void bmp2disp(uint16_t, uint16_t) {}

}  // namespace pixmill
