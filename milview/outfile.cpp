#include "milview/outfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace milview {

output_file::~output_file() {
    if (f_) std::fclose(f_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool output_file::open(const std::string& target) {
    target_ = target;
    std::vector<char> name(target.begin(), target.end());
    for (char c : std::string(".XXXXXX")) name.push_back(c);
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    temp_ = name.data();
    // mkstemp makes the file private; the drawing gets the usual mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0 || !(f_ = ::fdopen(fd, "wb"))) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    buf_.resize(1 << 20);
    std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size());
    return true;
}

bool output_file::commit() {
    std::FILE* f = f_;
    f_ = nullptr;
    errno = 0;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int e = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(temp_.c_str(), target_.c_str()) == 0) {
        temp_.clear();
        return true;
    }
    if (ok) e = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = e ? e : EIO;
    return false;
}

}  // namespace milview
