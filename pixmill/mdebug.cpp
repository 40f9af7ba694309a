#include "pixmill/job.h"

namespace pixmill {

void mdebug() {}
void mdebug1() {}

}  // namespace pixmill
