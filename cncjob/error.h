// The failures of a job: status and message, thrown up to the command.
#pragma once

#include <stdexcept>
#include <string>

namespace cncjob {

// Status 1: bad input or a step that failed; 2: wrong command line or an
// output folder that is not a job's.
struct job_error : std::runtime_error {
    int status;
    job_error(int s, const std::string& what) : std::runtime_error(what), status(s) {}
};

}  // namespace cncjob
