#include "picprep/bmpout.h"

#include <algorithm>
#include <cstring>

#include "picprep/image.h"
#include "picprep/messages.h"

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
    : width_(width), height_(height), stride_((width + 31) / 32 * 4) {
    plat::output_options o;
    o.positioned = true;  // the rows go out bottom-up, block by block
    o.sync = true;
    if (!out_.open(path, o)) fail();
    block_rows_ = std::max<uint32_t>(1, block_bytes / stride_);
    block_rows_ = std::min(block_rows_, height_);
    block_.assign(size_t{block_rows_} * stride_, 0);
    std::vector<uint8_t> h = header(width, height, scale100);
    if (!out_.pwrite(h.data(), h.size(), 0)) fail();
}

bmp_writer::~bmp_writer() = default;  // an output not committed is abandoned

void bmp_writer::fail() {
    std::string msg = out_.message();
    out_.abandon();
    throw plat::failure(msg::cannot_write, {msg});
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
    uint64_t at = 62 + uint64_t{height_ - next_} * stride_;
    if (!out_.pwrite(first, size_t{filled_} * stride_, at)) fail();
    filled_ = 0;
}

void bmp_writer::commit() {
    if (next_ != height_) {
        std::string msg = "cannot write " + out_.name() + ": the picture is incomplete";
        out_.abandon();
        throw plat::failure(msg::cannot_write, {msg});
    }
    flush();
    if (!out_.commit()) fail();
}

}  // namespace picprep
