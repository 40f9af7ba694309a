#include "picprep/bmpout.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "picprep/image.h"
#include "platform/dosfile.h"

namespace picprep {

namespace {

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::vector<uint8_t> bmp_writer::header(uint32_t width, uint32_t height, uint32_t scale100) {
    const uint32_t stride = (width + 31) / 32 * 4;
    const uint32_t data = stride * height;
    // One pixel is scale100 / 10^4 mm: the resolution in pixels a metre.
    const uint32_t ppm = static_cast<uint32_t>((20'000'000ull + scale100) / (2ull * scale100));
    std::vector<uint8_t> h(62, 0);
    h[0] = 'B';
    h[1] = 'M';
    put32(&h[2], 62 + data);
    put32(&h[10], 62);
    put32(&h[14], 40);
    put32(&h[18], width);
    put32(&h[22], height);
    put16(&h[26], 1);  // planes
    put16(&h[28], 1);  // bits per pixel
    put32(&h[30], 0);  // uncompressed
    put32(&h[34], data);
    put32(&h[38], ppm);
    put32(&h[42], ppm);
    put32(&h[46], 2);
    put32(&h[50], 2);
    // Palette: entry 0 black (bytes 54-57 stay 0), entry 1 white.
    h[58] = h[59] = h[60] = 255;
    return h;
}

bmp_writer::bmp_writer(const std::string& path, uint32_t width, uint32_t height, uint32_t scale100,
                       uint32_t block_bytes)
    : target_(plat::resolve_links(path)), width_(width), height_(height), stride_((width + 31) / 32 * 4) {
    std::string tmpl = folder_of(target_) + "/.picprep-XXXXXX";
    fd_ = mkstemp(tmpl.data());
    if (fd_ < 0)
        throw failure("cannot create a file in " + folder_of(target_) + ": " + std::strerror(errno));
    temp_ = tmpl;
    // mkstemp makes the file private; the picture gets the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) fail("cannot set the mode");
    block_rows_ = std::max<uint32_t>(1, block_bytes / stride_);
    block_rows_ = std::min(block_rows_, height_);
    block_.assign(size_t{block_rows_} * stride_, 0);
    std::vector<uint8_t> h = header(width, height, scale100);
    if (pwrite(fd_, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) fail("cannot write");
}

bmp_writer::~bmp_writer() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

void bmp_writer::fail(const std::string& what) {
    std::string msg = what + ": " + std::strerror(errno);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(temp_.c_str());
    temp_.clear();
    throw failure(msg);
}

void bmp_writer::put_row(const uint8_t* bits) {
    // The block holds rows next_ - filled_ .. next_ - 1 in reverse: a row
    // arriving later lies lower in the picture, earlier in the file.
    uint8_t* slot = block_.data() + size_t{block_rows_ - 1 - filled_} * stride_;
    std::memcpy(slot, bits, width_ / 8);
    std::memset(slot + width_ / 8, 0, stride_ - width_ / 8);
    ++filled_;
    ++next_;
    if (filled_ == block_rows_ || next_ == height_) flush();
}

void bmp_writer::flush() {
    if (filled_ == 0) return;
    const uint8_t* first = block_.data() + size_t{block_rows_ - filled_} * stride_;
    // The lowest row of the block, next_ - 1 from the top, is file row
    // height - next_.
    off_t at = 62 + static_cast<off_t>(height_ - next_) * stride_;
    size_t n = size_t{filled_} * stride_;
    while (n > 0) {
        ssize_t w = pwrite(fd_, first, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            fail("cannot write");
        }
        first += w;
        at += w;
        n -= static_cast<size_t>(w);
    }
    filled_ = 0;
}

void bmp_writer::commit() {
    if (next_ != height_) {
        errno = EINVAL;
        fail("incomplete picture");
    }
    flush();
    if (fsync(fd_) != 0) fail("cannot write");
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) fail("cannot write");
    if (rename(temp_.c_str(), target_.c_str()) != 0) fail("cannot rename onto " + target_);
    committed_ = true;
}

}  // namespace picprep
