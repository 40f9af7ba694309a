#include "milpost/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace milpost {

output_file::~output_file() {
    if (f_ && f_ != stdout) std::fclose(f_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool output_file::open(const std::string& target) {
    target_ = target;
    buf_.resize(1 << 20);
    if (target == "-") {
        f_ = stdout;
        direct_ = true;
        std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size());
        return true;
    }
    // A link is followed, so that the user's link goes on pointing at the
    // new program.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(target.c_str(), real)) target_ = real;
    }
    if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        f_ = std::fopen(target_.c_str(), "wb");
        if (!f_) return false;
        direct_ = true;
        std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size());
        return true;
    }
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string name = dir + ".milpost.XXXXXX";  // short, whatever the target's name
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) return false;
    temp_ = buf.data();
    guard_ = plat::temp_guard(temp_);
    // mkstemp makes the file private; the program gets the usual mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0 || !(f_ = ::fdopen(fd, "wb"))) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size());
    return true;
}

bool output_file::commit() {
    std::FILE* f = f_;
    f_ = nullptr;
    errno = 0;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int e = errno;
    if (f != stdout && std::fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (direct_) {
        errno = e ? e : EIO;
        return ok;
    }
    if (ok && ::rename(temp_.c_str(), target_.c_str()) == 0) {
        temp_.clear();
        guard_.release();
        return true;
    }
    if (ok) e = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    guard_.release();
    errno = e ? e : EIO;
    return false;
}

}  // namespace milpost
