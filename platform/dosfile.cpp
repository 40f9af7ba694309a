#include "platform/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace plat {

namespace {
constexpr size_t read_block = 1 << 16;

bool blocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}
}  // namespace

bool raw_reader::open(const char* name) {
    close();
    // Opened without blocking, so that a named pipe cannot hang the run
    // before it is refused.
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !blocking(fd)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    buf_.resize(read_block);
    pos_ = len_ = 0;
    file_pos_ = 0;
    error_ = false;
    return true;
}

void raw_reader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pos_ = len_ = 0;
}

int raw_reader::refill() {
    if (fd_ < 0 || error_) return -1;
    ssize_t n;
    do {
        n = ::read(fd_, buf_.data(), buf_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error_ = true;
        return -1;
    }
    if (n == 0) return -1;
    file_pos_ += static_cast<uint64_t>(n);
    len_ = static_cast<size_t>(n);
    pos_ = 1;
    return buf_[0];
}

size_t raw_reader::read(void* dst, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        if (pos_ < len_) {
            size_t k = len_ - pos_ < n - done ? len_ - pos_ : n - done;
            std::memcpy(out + done, buf_.data() + pos_, k);
            pos_ += k;
            done += k;
            continue;
        }
        if (fd_ < 0 || error_) break;
        if (n - done >= buf_.size()) {
            // Large reads go straight into the caller's memory.
            ssize_t r;
            do {
                r = ::read(fd_, out + done, n - done);
            } while (r < 0 && errno == EINTR);
            if (r < 0) error_ = true;
            if (r <= 0) break;
            pos_ = len_ = 0;  // the buffer no longer holds the bytes before file_pos_
            file_pos_ += static_cast<uint64_t>(r);
            done += static_cast<size_t>(r);
            continue;
        }
        int c = refill();
        if (c < 0) break;
        out[done++] = static_cast<uint8_t>(c);
    }
    return done;
}

bool raw_reader::seek(uint64_t off) {
    if (fd_ < 0) return false;
    // Within the buffered block no system call is needed.
    uint64_t block_start = file_pos_ - len_;
    if (off >= block_start && off <= file_pos_) {
        pos_ = static_cast<size_t>(off - block_start);
        return true;
    }
    if (lseek(fd_, static_cast<off_t>(off), SEEK_SET) < 0) return false;
    file_pos_ = off;
    pos_ = len_ = 0;
    return true;
}

raw_writer::~raw_writer() {
    if (out_) {
        fd_ = -1;  // the output owns it and removes its temporary file
        return;
    }
    close();
}

bool raw_writer::open_output(const std::string& name, const output_options& opts) {
    close();
    out_ = std::make_unique<output_file>();
    if (!out_->open(name, opts)) return false;
    fd_ = out_->fd();
    buf_.resize(cap);
    len_ = 0;
    failed_ = false;
    error_ = 0;
    return true;
}

bool raw_writer::create(const char* name) {
    close();
    out_.reset();
    // A named pipe or a socket standing at the name is refused rather than
    // waited for; devices (such as /dev/null) are fine.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    error_ = fd < 0 ? errno : 0;
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || !blocking(fd)) {
        error_ = ok && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) ? EINVAL : errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    buf_.resize(cap);
    len_ = 0;
    failed_ = false;
    error_ = 0;
    return true;
}

bool raw_writer::create_new(const char* name) {
    close();
    out_.reset();
    remove_stale(name);
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    error_ = fd < 0 ? errno : 0;
    if (fd < 0) return false;
    fd_ = fd;
    buf_.resize(cap);
    len_ = 0;
    failed_ = false;
    error_ = 0;
    return true;
}

void raw_writer::flush_buffer() {
    const uint8_t* p = buf_.data();
    size_t n = len_;
    len_ = 0;
    if (fd_ < 0 || failed_) return;
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            failed_ = true;
            error_ = w < 0 ? errno : EIO;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void raw_writer::write(const void* src, size_t n) {
    auto* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        if (len_ == cap) flush_buffer();
        size_t k = cap - len_ < n ? cap - len_ : n;
        std::memcpy(buf_.data() + len_, p, k);
        len_ += k;
        p += k;
        n -= k;
    }
}

int raw_writer::printf(const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    if (static_cast<size_t>(n) < sizeof small) {
        write(small, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        va_start(ap, fmt);
        std::vsnprintf(big.data(), big.size(), fmt, ap);
        va_end(ap);
        write(big.data(), static_cast<size_t>(n));
    }
    return n;
}

void raw_writer::put_dec(uint64_t v) {
    char d[20];
    int n = 0;
    do {
        d[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (cap - len_ < 20) flush_buffer();
    while (n) buf_[len_++] = static_cast<uint8_t>(d[--n]);
}

void raw_writer::put_dec_signed(int64_t v) {
    if (v < 0) {
        put('-');
        put_dec(0 - static_cast<uint64_t>(v));
    } else {
        put_dec(static_cast<uint64_t>(v));
    }
}

bool raw_writer::seek(uint64_t off) {
    flush_buffer();
    if (fd_ < 0) return false;
    if (lseek(fd_, static_cast<off_t>(off), SEEK_SET) < 0) {
        failed_ = true;
        error_ = errno;
        return false;
    }
    return true;
}

bool raw_writer::close() {
    if (out_) {
        if (fd_ < 0) return !failed_ && !out_->failed();
        flush_buffer();
        fd_ = -1;
        if (failed_) out_->fail(error_);
        if (!out_->commit()) failed_ = true;
        return !failed_;
    }
    if (fd_ < 0) return !failed_;
    flush_buffer();
    if (::close(fd_) != 0 && !failed_) {
        failed_ = true;
        error_ = errno;
    }
    fd_ = -1;
    return !failed_;
}

int text_writer::printf(const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    if (static_cast<size_t>(n) < sizeof small) {
        write(std::string_view(small, static_cast<size_t>(n)));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        va_start(ap, fmt);
        std::vsnprintf(big.data(), big.size(), fmt, ap);
        va_end(ap);
        write(std::string_view(big.data(), static_cast<size_t>(n)));
    }
    return n;
}

bool readable_file(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return access(name, R_OK) == 0;
}

bool remove_file(const char* name) { return ::unlink(name) == 0; }

std::string resolve_links(const std::string& name) {
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(PATH_MAX, '\0');
        ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return path;
        link.resize(static_cast<size_t>(n));
        if (link.empty() || link[0] == '/') {
            path = link;
        } else {
            size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
        }
    }
    return path;
}

void remove_stale(const char* name) {
    struct stat st;
    if (lstat(name, &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(name);
}

bool rename_file(const char* from, const char* to) { return ::rename(from, to) == 0; }

}  // namespace plat
