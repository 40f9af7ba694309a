// One run of picprep: the command line in, the status out. Help goes to
// `out`, messages and the summary to `err`.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace picprep {

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace picprep
