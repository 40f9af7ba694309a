#include "cncjob/commands.h"
#include "cncjob/error.h"

namespace cncjob {
int engrave_command(const std::vector<std::string>&, std::string&) { throw job_error(2, "not yet"); }
}  // namespace cncjob
