#include "pixmill/job.h"

namespace pixmill {

void INITGRAPH() {}

}  // namespace pixmill
