#include "pixmill/job.h"

namespace pixmill {

void bmp2file() {}

}  // namespace pixmill
