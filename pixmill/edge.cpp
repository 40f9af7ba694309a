#include "pixmill/job.h"

namespace pixmill {

void edge(int16_t, int16_t) {}
void hatch(int16_t, int16_t, int16_t) {}

}  // namespace pixmill
