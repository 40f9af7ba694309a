// Which reader a file needs, from its first bytes; and the byte source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "picprep/messages.h"
#include "picprep/reader.h"

namespace picprep {

bool byte_source::fill() {
    base_ += len_;
    pos_ = 0;
    len_ = std::fread(buf_, 1, sizeof buf_, f_);
    if (len_ == 0 && std::ferror(f_)) throw failure(std::string("read error: ") + std::strerror(errno));
    return len_ > 0;
}

size_t byte_source::read(uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (pos_ == len_ && !fill()) break;
        size_t k = std::min(n - done, len_ - pos_);
        std::memcpy(dst + done, buf_ + pos_, k);
        pos_ += k;
        done += k;
    }
    return done;
}

bool byte_source::skip_to(uint64_t off) {
    while (offset() < off) {
        if (pos_ == len_ && !fill()) return false;
        uint64_t k = std::min<uint64_t>(off - offset(), len_ - pos_);
        pos_ += static_cast<size_t>(k);
    }
    return true;
}

std::unique_ptr<picture_reader> open_picture(const std::string& path, uint64_t* file_bytes) {
    // Opened without waiting, so that a FIFO is refused rather than waited
    // for: the readers need a file they can read from its start again.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw plat::failure(msg::cannot_open, {path, plat::reason(errno)});
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw plat::failure(msg::not_a_file, {path});
    }
    int fl = ::fcntl(fd, F_GETFL);
    std::FILE* f = fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        int e = errno;
        ::close(fd);
        throw plat::failure(msg::cannot_open, {path, plat::reason(e)});
    }
    if (file_bytes) *file_bytes = static_cast<uint64_t>(st.st_size);
    file_ptr guard(f);
    unsigned char m[8] = {};
    size_t n = std::fread(m, 1, sizeof m, f);
    if (n == 0 && std::ferror(f)) throw failure(std::string("read error: ") + std::strerror(errno));
    std::rewind(f);
    static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n == 8 && std::memcmp(m, png_sig, 8) == 0)
        return open_png(guard.release());
    if (n >= 3 && m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) return open_jpeg(guard.release());
    if (n >= 2 && m[0] == 'P' && m[1] >= '1' && m[1] <= '6') return open_pnm(guard.release());
    if (n >= 2 && m[0] == 'B' && m[1] == 'M') return open_bmp(guard.release());
    throw failure("unknown picture format (PNG, JPEG, PNM and BMP are read)");
}

}  // namespace picprep
