#include "platform/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dosfile.h"

namespace plat {

namespace {

constexpr size_t stream_buffer = 1 << 20;

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

unsigned current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool write_all(int fd, const void* src, size_t n) {
    auto* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// An unnamed file for the bytes of a positioned output that cannot seek.
int open_spool() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string tmpl = std::string(dir) + "/.spool-XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(tmpl.c_str());
    return fd;
}

}  // namespace

std::string final_target(const std::string& name) { return resolve_links(name); }

output_file::~output_file() { abandon(); }

bool output_file::fail_open(int err) {
    note(err, false);
    abandon();
    return false;
}

void output_file::note(int err, bool at_rename) {
    if (error_ != 0) return;
    error_ = err ? err : EIO;
    at_rename_ = at_rename;
}

void output_file::fail(int err) { note(err, false); }

bool output_file::open(const std::string& name, const output_options& opts) {
    abandon();
    name_ = name;
    target_.clear();
    temp_.clear();
    direct_ = committed_ = at_rename_ = false;
    error_ = 0;
    sync_ = opts.sync;

    struct stat st;
    bool exists = false;
    if (opts.dash_is_stdout && name == "-") {
        target_ = name;
        direct_ = true;
        // A copy, so that closing it leaves standard output open.
        fd_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) return fail_open(errno);
    } else {
        if (name.empty()) return fail_open(ENOENT);
        target_ = final_target(name);
        // The name itself is asked first: the kernel follows links that
        // readlink cannot (/dev/stdout to a pipe reads "pipe:[...]"). A
        // chain of links that never ends is replaced where following stops.
        exists = ::stat(name.c_str(), &st) == 0;
        if (!exists && errno != ENOENT && errno != ELOOP) return fail_open(errno);
        if (exists && S_ISDIR(st.st_mode)) return fail_open(EISDIR);
        // Devices, FIFOs and sockets are written in place: replacing one
        // would take it away from everyone else. A FIFO waits for its
        // reader, as the shell's redirection does. So is a file reached
        // through /proc (/dev/stdout, /dev/fd/N): it is another process's
        // open file, not a name to replace.
        bool in_proc = target_.rfind("/proc/", 0) == 0;
        if (exists && (!S_ISREG(st.st_mode) || in_proc)) {
            direct_ = true;
            target_ = name;
            int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(st.st_mode) ? O_TRUNC : 0);
            do {
                fd_ = ::open(name.c_str(), flags);
            } while (fd_ < 0 && errno == EINTR);
            if (fd_ < 0) return fail_open(errno);
        }
    }
    if (direct_) {
        if (opts.positioned && ::lseek(fd_, 0, SEEK_CUR) < 0) {
            sink_ = fd_;
            fd_ = open_spool();
            if (fd_ < 0) return fail_open(errno);
        }
        return true;
    }
    unsigned mode = exists ? (st.st_mode & 0777) : (0666 & ~current_umask());
    return open_temp(opts, mode);
}

bool output_file::open_temp(const output_options& opts, unsigned mode) {
    // Made and registered with no signal in between: an interrupt at any
    // moment leaves no temporary file.
    cleanup_signals_held held;
    if (!opts.temp_name.empty() || !opts.temp_suffix.empty()) {
        std::string t = !opts.temp_name.empty() ? opts.temp_name : target_ + opts.temp_suffix;
        // Whatever stands at a fixed working name is removed, so that the new
        // file is made afresh and never written through a link left there.
        struct stat st;
        if (::lstat(t.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(t.c_str()) != 0)
            return fail_open(errno);
        do {
            fd_ = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) return fail_open(errno);
        temp_ = t;
    } else {
        // A short name of its own, so that any legal target name (up to 255
        // bytes) leaves room for it.
        std::string t = folder_of(target_) + ".tmp-XXXXXX";
        fd_ = ::mkostemp(t.data(), O_CLOEXEC);
        if (fd_ < 0) return fail_open(errno);
        temp_ = t;
    }
    guard_ = temp_guard(temp_);
    // The file was made private; it gets the target's mode before any byte.
    if (::fchmod(fd_, mode) != 0) return fail_open(errno);
    return true;
}

bool output_file::write(const void* p, size_t n) {
    if (fd_ < 0) {
        note(EBADF, false);
        return false;
    }
    if (error_) return false;
    if (stream_ && std::fflush(stream_) != 0) {
        note(errno, false);
        return false;
    }
    if (!write_all(fd_, p, n)) {
        note(errno, false);
        return false;
    }
    return true;
}

bool output_file::pwrite(const void* src, size_t n, uint64_t off) {
    if (fd_ < 0) {
        note(EBADF, false);
        return false;
    }
    if (error_) return false;
    auto* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(off));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            note(w == 0 ? EIO : errno, false);
            return false;
        }
        p += w;
        off += static_cast<uint64_t>(w);
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::FILE* output_file::stream() {
    if (stream_ || fd_ < 0) return stream_;
    int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        note(errno, false);
        return nullptr;
    }
    stream_ = ::fdopen(copy, "wb");
    if (!stream_) {
        note(errno, false);
        ::close(copy);
        return nullptr;
    }
    std::setvbuf(stream_, nullptr, _IOFBF, stream_buffer);
    return stream_;
}

bool output_file::close_all() {
    bool ok = true;
    if (stream_) {
        errno = 0;
        if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
            note(errno, false);
            ok = false;
        }
        if (std::fclose(stream_) != 0 && ok) {
            note(errno, false);
            ok = false;
        }
        stream_ = nullptr;
    }
    if (sink_ >= 0) {
        // The spool goes to the real target in order.
        if (ok && !error_) {
            static constexpr size_t block = 1 << 16;
            std::string buf(block, '\0');
            uint64_t at = 0;
            for (;;) {
                ssize_t r = ::pread(fd_, buf.data(), block, static_cast<off_t>(at));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    note(errno, false);
                    break;
                }
                if (r == 0) break;
                if (!write_all(sink_, buf.data(), static_cast<size_t>(r))) {
                    note(errno, false);
                    break;
                }
                at += static_cast<uint64_t>(r);
            }
        }
        ::close(fd_);
        fd_ = sink_;
        sink_ = -1;
    }
    if (fd_ >= 0) {
        if (sync_ && !error_ && !direct_ && ::fsync(fd_) != 0) note(errno, false);
        if (::close(fd_) != 0) note(errno, false);
        fd_ = -1;
    }
    return ok && !error_;
}

bool output_file::commit() {
    if (committed_) return true;
    if (fd_ < 0 && !error_) note(EBADF, false);
    if (!close_all()) {
        abandon();
        return false;
    }
    if (!direct_) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            note(errno, true);
            abandon();
            return false;
        }
        guard_.release();
        temp_.clear();
    }
    committed_ = true;
    return true;
}

void output_file::abandon() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (sink_ >= 0) {
        ::close(sink_);
        sink_ = -1;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && !committed_) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    guard_.release();
}

std::string output_file::message() const {
    return std::string(at_rename_ ? "cannot replace " : "cannot write ") + name_ + ": " +
           std::strerror(error_ ? error_ : EIO);
}

}  // namespace plat
