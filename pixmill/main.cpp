#include "pixmill/job.h"
#include <new>
#include "platform/console.h"

namespace pixmill {

job_state job;
void reset_job() { job.~job_state(); new (&job) job_state(); }
int main() { plat::out("\nSource file:"); return 1; }
void confin() {}

}  // namespace pixmill
