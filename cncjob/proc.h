// Running the tool set's programs as child processes: no shell, the keys of
// a dialogue on standard input, standard output and error captured.
#pragma once

#include <string>
#include <vector>

namespace cncjob {

struct proc_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// The program `name` beside this executable, else the first on PATH; empty
// when there is none.
std::string find_tool(const std::string& name);

// Runs `path` with `args` in the folder `dir`, `input` on its standard input.
// Throws job_error (status 1) when it cannot be started, or when an
// interrupt arrives (the child is ended first).
proc_result run_tool(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                     const std::string& input);

// SIGINT, SIGTERM and SIGHUP only set a flag that the job checks between
// steps and while it waits for a child.
void install_interrupt_flag();
int interrupt_signal();  // 0 when none arrived
void check_interrupt();  // throws job_error when one did

}  // namespace cncjob
