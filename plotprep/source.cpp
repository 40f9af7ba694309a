#include "plotprep/source.h"

#include "plotprep/diag.h"

namespace plotprep {

source::source(const std::string& path) : path_(path) {
    if (!in_.open(path.c_str())) throw failure("cannot open " + path);
}

void source::go(const mark& m) {
    if (!in_.seek(m.off)) throw failure("cannot read " + path_);
    line_ = m.line;
    pending_ = m.pending;
}

}  // namespace plotprep
