#include "pixmill/job.h"

namespace pixmill {

void trace() {}
void retrace(uint16_t, uint16_t) {}

}  // namespace pixmill
