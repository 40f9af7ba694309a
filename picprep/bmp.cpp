// BMP: 1, 4, 8, 16, 24 and 32 bits per pixel, bottom-up and top-down, RLE4
// and RLE8, bit fields. The size fields of the file are not trusted: the
// pixel data is taken from the data offset and must hold every row.
#include <sys/stat.h>

#include <bit>
#include <vector>

#include "picprep/reader.h"

namespace picprep {
namespace {

enum : uint32_t { bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_alphabitfields = 6 };

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// One colour channel of a bit-field pixel.
struct channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;  // the largest value of the field

    explicit channel(uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    bool contiguous() const { return (max & (max + 1)) == 0; }
    uint32_t value(uint32_t px) const { return mask ? from_max((px & mask) >> shift, max) : 0; }
};

class bmp_reader final : public picture_reader {
public:
    explicit bmp_reader(std::FILE* f) : file_(f), in_(f) {
        uint8_t h[18];
        need(h, sizeof h);
        offset_ = le32(h + 10);
        uint32_t hsize = le32(h + 14);
        if (hsize == 12) {
            core_header();
        } else if (hsize == 40 || hsize == 52 || hsize == 56 || hsize == 64 || hsize == 108 ||
                   hsize == 124) {
            info_header(hsize);
        } else {
            throw failure("unsupported BMP header of " + std::to_string(hsize) + " bytes");
        }
        if (bpp_ <= 8) read_palette();
        if (offset_ < in_.offset()) throw failure("corrupt BMP: the data offset lies inside the header");
    }

    std::string format() const override {
        std::string s = "BMP (" + std::to_string(bpp_) + (bpp_ == 1 ? " bit" : " bits");
        if (compression_ == bi_rle8) s += ", RLE8";
        if (compression_ == bi_rle4) s += ", RLE4";
        if (compression_ == bi_bitfields || compression_ == bi_alphabitfields) s += ", bit fields";
        if (alpha_.mask) s += " with alpha";
        s += top_down_ ? ", top-down)" : ", bottom-up)";
        return s;
    }

    void decode(grey_image& out) override {
        if (compression_ == bi_rle8 || compression_ == bi_rle4) {
            out.allocate(width, height, 255);  // pixels the runs skip stay white
            if (!in_.skip_to(offset_)) throw failure("truncated BMP file");
            rle(out);
        } else {
            uncompressed(out);
        }
    }

private:
    void need(uint8_t* dst, size_t n) {
        if (in_.read(dst, n) != n) throw failure("truncated BMP file");
    }

    void core_header() {
        uint8_t h[8];
        need(h, sizeof h);
        width = le16(h);
        height = le16(h + 2);
        bpp_ = le16(h + 6);
        core_ = true;
        check_geometry();
    }

    void info_header(uint32_t hsize) {
        std::vector<uint8_t> h(hsize - 4);
        need(h.data(), h.size());
        int32_t w = static_cast<int32_t>(le32(h.data()));
        int32_t ht = static_cast<int32_t>(le32(h.data() + 4));
        bpp_ = le16(h.data() + 10);
        compression_ = le32(h.data() + 12);
        colours_used_ = le32(h.data() + 28);
        if (w <= 0 || ht == 0) throw failure("corrupt BMP: a width or height of 0 or below");
        width = static_cast<uint32_t>(w);
        top_down_ = ht < 0;
        height = top_down_ ? static_cast<uint32_t>(-int64_t{ht}) : static_cast<uint32_t>(ht);
        check_geometry();
        // OS/2's 64-byte header uses these codes for other compressions.
        if (hsize == 64 && compression_ > bi_rle4)
            throw failure("unsupported BMP compression " + std::to_string(compression_));

        bool fields = compression_ == bi_bitfields || compression_ == bi_alphabitfields;
        if (fields) {
            uint32_t m[4] = {};
            if (hsize >= 52) {
                for (int i = 0; i < 3; ++i) m[i] = le32(h.data() + 36 + 4 * i);
                if (hsize >= 56) m[3] = le32(h.data() + 48);
            } else {
                // The masks follow a 40-byte header.
                uint8_t b[16];
                size_t n = compression_ == bi_alphabitfields ? 16 : 12;
                need(b, n);
                for (size_t i = 0; i < n / 4; ++i) m[i] = le32(b + 4 * i);
            }
            red_ = channel(m[0]);
            green_ = channel(m[1]);
            blue_ = channel(m[2]);
            alpha_ = channel(m[3]);
            uint64_t room = bpp_ == 32 ? 0xFFFFFFFFull : (1ull << bpp_) - 1;
            for (const channel* c : {&red_, &green_, &blue_, &alpha_})
                if (!c->contiguous() || c->mask > room) throw failure("corrupt BMP: bad bit-field masks");
        } else if (bpp_ == 16) {
            red_ = channel(0x7C00);
            green_ = channel(0x03E0);
            blue_ = channel(0x001F);
        }

        bool ok = (compression_ == bi_rgb) || (compression_ == bi_rle8 && bpp_ == 8) ||
                  (compression_ == bi_rle4 && bpp_ == 4) || (fields && (bpp_ == 16 || bpp_ == 32));
        if (!ok)
            throw failure("unsupported BMP compression " + std::to_string(compression_) + " at " +
                          std::to_string(bpp_) + " bits per pixel");
    }

    void check_geometry() {
        if (width == 0 || height == 0) throw failure("corrupt BMP: a width or height of 0");
        if (bpp_ != 1 && bpp_ != 4 && bpp_ != 8 && bpp_ != 16 && bpp_ != 24 && bpp_ != 32)
            throw failure("unsupported BMP depth of " + std::to_string(bpp_) + " bits per pixel");
    }

    // The colour table: as many entries as the header says (all for 0), but
    // no more than the depth can index or than fit before the pixel data.
    void read_palette() {
        const uint32_t entry = core_ ? 3 : 4;
        uint64_t n = 1u << bpp_;
        if (colours_used_ != 0 && colours_used_ < n) n = colours_used_;
        uint64_t start = in_.offset();
        if (offset_ < start) return;
        n = std::min<uint64_t>(n, (offset_ - start) / entry);
        uint8_t e[4];
        for (uint64_t i = 0; i < n; ++i) {
            need(e, entry);
            lut_[i] = luma(e[2], e[1], e[0]);
        }
        colours_ = static_cast<uint32_t>(n);
    }

    uint8_t indexed(uint32_t i) const {
        if (i >= colours_) throw failure("corrupt BMP: a pixel index beyond the colour table");
        return lut_[i];
    }

    uint8_t fields(uint32_t px) const {
        if (!alpha_.mask) return luma(red_.value(px), green_.value(px), blue_.value(px));
        uint32_t a = alpha_.value(px);
        return luma(over_white(red_.value(px), a), over_white(green_.value(px), a),
                    over_white(blue_.value(px), a));
    }

    void uncompressed(grey_image& out) {
        const uint64_t stride = (uint64_t{width} * bpp_ + 31) / 32 * 4;
        struct stat st;
        if (fstat(fileno(file_.get()), &st) == 0 && S_ISREG(st.st_mode)) {
            uint64_t size = static_cast<uint64_t>(st.st_size);
            if (size < offset_ || (size - offset_) / stride < height)
                throw failure("truncated BMP: the pixel data is shorter than its rows");
        }
        out.allocate(width, height, 255);
        if (!in_.skip_to(offset_)) throw failure("truncated BMP file");
        std::vector<uint8_t> row(stride);
        std::vector<uint8_t> lut16;
        if (bpp_ == 16) {
            lut16.resize(65536);
            for (uint32_t v = 0; v < 65536; ++v) lut16[v] = fields(v);
        }
        const bool plain32 = bpp_ == 32 && compression_ == bi_rgb;
        for (uint32_t r = 0; r < height; ++r) {
            if (in_.read(row.data(), stride) != stride)
                throw failure("truncated BMP: the pixel data is shorter than its rows");
            uint8_t* dst = out.row(top_down_ ? r : height - 1 - r);
            const uint8_t* s = row.data();
            switch (bpp_) {
                case 1:
                case 4:
                case 8: {
                    const uint32_t per = 8 / bpp_, mask = (1u << bpp_) - 1;
                    for (uint32_t x = 0; x < width; ++x) {
                        uint32_t shift = 8 - bpp_ * (x % per + 1);
                        dst[x] = indexed((s[x / per] >> shift) & mask);
                    }
                    break;
                }
                case 16:
                    for (uint32_t x = 0; x < width; ++x) dst[x] = lut16[le16(s + 2 * x)];
                    break;
                case 24:
                    for (uint32_t x = 0; x < width; ++x, s += 3) dst[x] = luma(s[2], s[1], s[0]);
                    break;
                default:
                    if (plain32) {
                        // The fourth byte is not alpha without a mask saying so.
                        for (uint32_t x = 0; x < width; ++x, s += 4) dst[x] = luma(s[2], s[1], s[0]);
                    } else {
                        for (uint32_t x = 0; x < width; ++x) dst[x] = fields(le32(s + 4 * x));
                    }
                    break;
            }
        }
    }

    int byte() {
        int c = in_.get();
        if (c < 0) throw failure("truncated BMP: the run-length data ends before its end mark");
        return c;
    }

    void rle(grey_image& out) {
        const bool four = compression_ == bi_rle4;
        uint64_t x = 0, r = 0;  // position in stored rows; may run past the picture
        auto put = [&](uint32_t index) {
            uint8_t g = indexed(index);
            if (x < width && r < height) out.row(top_down_ ? static_cast<uint32_t>(r)
                                                           : static_cast<uint32_t>(height - 1 - r))[x] = g;
            ++x;
        };
        for (;;) {
            int count = byte();
            int value = byte();
            if (count > 0) {
                for (int k = 0; k < count; ++k)
                    put(four ? (k % 2 == 0 ? value >> 4 : value & 15) : static_cast<uint32_t>(value));
                continue;
            }
            switch (value) {
                case 0:  // end of line
                    x = 0;
                    ++r;
                    break;
                case 1:  // end of bitmap
                    return;
                case 2:  // delta
                    x += static_cast<uint64_t>(byte());
                    r += static_cast<uint64_t>(byte());
                    break;
                default: {  // absolute run, padded to a 16-bit boundary
                    int bytes = four ? (value + 1) / 2 : value;
                    int b = 0;
                    for (int k = 0; k < value; ++k) {
                        if (!four) {
                            put(static_cast<uint32_t>(byte()));
                        } else {
                            if (k % 2 == 0) b = byte();
                            put(k % 2 == 0 ? static_cast<uint32_t>(b >> 4) : static_cast<uint32_t>(b & 15));
                        }
                    }
                    if (bytes % 2) byte();
                    break;
                }
            }
        }
    }

    file_ptr file_;
    byte_source in_;
    uint32_t offset_ = 0;
    uint32_t bpp_ = 0;
    uint32_t compression_ = bi_rgb;
    uint32_t colours_used_ = 0;
    bool core_ = false;
    bool top_down_ = false;
    channel red_, green_, blue_, alpha_;
    uint8_t lut_[256] = {};
    uint32_t colours_ = 0;
};

}  // namespace

std::unique_ptr<picture_reader> open_bmp(std::FILE* f) {
    file_ptr guard(f);
    return std::make_unique<bmp_reader>(guard.release());
}

}  // namespace picprep
