#include "plotprep/plotout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plotprep/diag.h"

namespace plotprep {

namespace {

constexpr size_t buffer_size = 1 << 16;

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Decimal digits of v, with "-" for negatives; no "+" and no leading zero
// (the reader would take one for octal).
char* put_int(char* p, int64_t v) {
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) *p++ = tmp[--n];
    return p;
}

}  // namespace

plot_writer::plot_writer(const std::string& target, uint64_t limit)
    : target_(target), buf_(buffer_size), limit_(limit) {
    std::string tmpl = folder_of(target) + "/.plotprep-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    fd_ = mkstemp(name.data());
    if (fd_ < 0)
        throw failure("cannot create a file in the folder of " + target + ": " + std::strerror(errno));
    temp_ = name.data();
    // mkstemp makes the file private; the plot should get the usual rights.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

plot_writer::~plot_writer() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

void plot_writer::flush() {
    size_t off = 0;
    while (off < len_) {
        ssize_t n = write(fd_, buf_.data() + off, len_ - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw failure("cannot write " + target_ + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        off += static_cast<size_t>(n);
    }
    len_ = 0;
}

void plot_writer::move(bool down, int64_t x, int64_t y) {
    if (x < -coord_limit || x > coord_limit || y < -coord_limit || y > coord_limit) {
        char buf[128];
        std::snprintf(buf, sizeof buf,
                      "coordinate out of range: %lld, %lld mil (the plot allows -%lld..%lld)",
                      static_cast<long long>(x), static_cast<long long>(y),
                      static_cast<long long>(coord_limit), static_cast<long long>(coord_limit));
        throw failure(buf);
    }
    if (moves_ >= limit_) {
        std::string n = limit_ == move_limit ? "50 million" : std::to_string(limit_);
        throw failure("more than " + n + " moves: the plot would be too large");
    }
    if (len_ + 48 > buf_.size()) flush();
    char* p = buf_.data() + len_;
    std::memcpy(p, down ? "PD;PA" : "PU;PA", 5);
    p = put_int(p + 5, x);
    *p++ = ',';
    p = put_int(p, y);
    std::memcpy(p, ";\r\n", 3);
    len_ = static_cast<size_t>(p + 3 - buf_.data());
    ++moves_;
    last_down_ = down;
    lx_ = x;
    ly_ = y;
}

void plot_writer::segment(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    if (x1 == x2 && y1 == y2) return;
    if (!(moves_ > 0 && last_down_ && lx_ == x1 && ly_ == y1)) {
        up(x1 - 1, y1);
        down(x1, y1);
    }
    down(x2, y2);
}

void plot_writer::commit() {
    if (moves_ > 0) up(lx_, ly_);
    flush();
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw failure("cannot write " + target_ + ": " + std::strerror(errno));
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        throw failure("cannot replace " + target_ + ": " + std::strerror(errno));
    committed_ = true;
}

}  // namespace plotprep
