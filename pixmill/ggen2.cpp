#include "pixmill/job.h"

namespace pixmill {

int ggen() { return 1; }

}  // namespace pixmill
