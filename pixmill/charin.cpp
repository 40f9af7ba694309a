#include "pixmill/job.h"

namespace pixmill {

void charin(char* buff, int16_t) { buff[0] = 0; }

}  // namespace pixmill
