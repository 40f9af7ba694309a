#include "plotprep/source.h"

#include <sys/stat.h>

#include <cerrno>

#include "plotprep/diag.h"
#include "plotprep/messages.h"

namespace plotprep {

source::source(const std::string& path) : path_(path) {
    // The file is read more than once (the format is told first), so it
    // must be a file: a FIFO would be consumed, a device endless.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw failure(msg::cannot_open, {path, plat::reason(errno)});
    if (!S_ISREG(st.st_mode)) throw failure(msg::not_a_file, {path});
    if (!in_.open(path.c_str())) throw failure(msg::cannot_open, {path, plat::reason(errno)});
}

void source::go(const mark& m) {
    if (!in_.seek(m.off)) throw failure(msg::cannot_read, {path_});
    line_ = m.line;
    pending_ = m.pending;
}

}  // namespace plotprep
