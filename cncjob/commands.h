// The two commands of cncjob and what they share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cncjob/drills.h"
#include "cncjob/options.h"
#include "cncjob/programs.h"

namespace cncjob {

// Each returns the exit status and leaves the screen report in `report`;
// failures are thrown as job_error.
int board_command(const std::vector<std::string>& args, std::string& report);
int engrave_command(const std::vector<std::string>& args, std::string& report);

// --dialect, --spindle, --approach.
machine machine_options(const options& o);

// One drilling program for every bit, in order of diameter (holes by
// diameter in 0.01 mm, each list in drill.mil's order), with a stop for each
// change; written in the machine's dialect into `dir`/drill<ext>.
program_report one_drill_program(toolbox& tools, const machine& m, const std::map<long, std::vector<point>>& by_d,
                                 long depth, bool mirror, double plunge, const std::string& work,
                                 const std::string& dir);

}  // namespace cncjob
