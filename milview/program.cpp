#include "milview/program.h"

#include <cerrno>

namespace milview {

namespace {

// Flags of a spooled move, in its first byte.
enum : unsigned char { spool_feed = 1, spool_plunge = 2 };

void put_number(std::vector<unsigned char>& b, int64_t v) {
    // Zigzag, so that small negative changes stay short.
    uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    while (u >= 0x80) {
        b.push_back(static_cast<unsigned char>(u | 0x80));
        u >>= 7;
    }
    b.push_back(static_cast<unsigned char>(u));
}

}  // namespace

spool::~spool() {
    if (f_) std::fclose(f_);
}

bool spool::open() {
    f_ = std::tmpfile();  // unlinked at once: nothing to clean up
    buf_.reserve(1 << 16);
    return f_ != nullptr;
}

void spool::put(const move& mv) {
    buf_.push_back(static_cast<unsigned char>((mv.feed ? spool_feed : 0) | (mv.plunge ? spool_plunge : 0)));
    put_number(buf_, mv.to.x - at_.x);
    put_number(buf_, mv.to.y - at_.y);
    put_number(buf_, mv.to.z - at_.z);
    at_ = mv.to;
    if (buf_.size() >= (1 << 16) - 64) flush();
}

bool spool::flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
        buf_.clear();
        return false;
    }
    buf_.clear();
    errno = 0;
    if (std::fflush(f_) != 0 || std::ferror(f_)) {
        if (!errno) errno = EIO;
        return false;
    }
    return true;
}

bool spool_reader::byte(unsigned char& c) {
    if (pos_ == end_) {
        pos_ = 0;
        end_ = std::fread(buf_.data(), 1, buf_.size(), f_);
        if (end_ == 0) {
            failed_ = failed_ || std::ferror(f_);
            return false;
        }
    }
    c = buf_[pos_++];
    return true;
}

bool spool_reader::number(int64_t& v) {
    uint64_t u = 0;
    unsigned char c = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (!byte(c)) {
            failed_ = true;  // a move cut short
            return false;
        }
        u |= static_cast<uint64_t>(c & 0x7F) << shift;
        if (!(c & 0x80)) {
            v = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
            return true;
        }
    }
    failed_ = true;
    return false;
}

bool spool_reader::next(move& mv) {
    unsigned char flags;
    if (!byte(flags)) return false;
    int64_t dx, dy, dz;
    if (!number(dx) || !number(dy) || !number(dz)) return false;
    mv.from = at_;
    at_.x += dx;
    at_.y += dy;
    at_.z += dz;
    mv.to = at_;
    mv.feed = flags & spool_feed;
    mv.plunge = flags & spool_plunge;
    return true;
}

}  // namespace milview
