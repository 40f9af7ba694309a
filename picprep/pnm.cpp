// PNM: PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), any maxval up to
// 65535. Only the first picture of a file is read.
#include <sys/stat.h>

#include <vector>

#include "picprep/reader.h"

namespace picprep {
namespace {

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

class pnm_reader final : public picture_reader {
public:
    explicit pnm_reader(std::FILE* f) : file_(f), in_(f) {
        in_.get();
        kind_ = in_.get() - '0';
        width = number("width");
        height = number("height");
        if (width == 0 || height == 0) throw failure("corrupt PNM: a width or height of 0");
        if (kind_ != 1 && kind_ != 4) {
            maxval_ = number("maxval");
            if (maxval_ == 0 || maxval_ > 65535) throw failure("corrupt PNM: maxval out of 1..65535");
        }
        // A raw picture's data follows exactly one white-space character.
        if (kind_ >= 4 && !blank(last_)) throw failure("corrupt PNM header");
    }

    std::string format() const override {
        static const char* const names[] = {"PBM", "PGM", "PPM"};
        std::string s = names[(kind_ - 1) % 3];
        s += kind_ <= 3 ? " (plain" : " (raw";
        if (kind_ != 1 && kind_ != 4) s += ", maxval " + std::to_string(maxval_);
        return s + ")";
    }

    void decode(grey_image& out) override {
        if (kind_ >= 4) check_length();
        out.allocate(width, height, 255);
        if (kind_ != 1 && kind_ != 4) {
            lut_.resize(maxval_ + 1);
            for (uint32_t v = 0; v <= maxval_; ++v) lut_[v] = from_max(v, maxval_);
        }
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* dst = out.row(y);
            switch (kind_) {
                case 1: plain_bits(dst); break;
                case 2:
                    for (uint32_t x = 0; x < width; ++x) dst[x] = lut_[sample_text()];
                    break;
                case 3:
                    for (uint32_t x = 0; x < width; ++x) {
                        uint8_t r = lut_[sample_text()], g = lut_[sample_text()];
                        dst[x] = luma(r, g, lut_[sample_text()]);
                    }
                    break;
                case 4: raw_bits(dst); break;
                default: raw_samples(dst); break;
            }
        }
    }

private:
    // Next character of the header or plain data, comments counted as blanks.
    int next_char() {
        int c = in_.get();
        if (c == '#') {
            while (c >= 0 && c != '\n' && c != '\r') c = in_.get();
            if (c >= 0) c = ' ';
        }
        return c;
    }

    uint32_t number(const char* what) {
        int c;
        while ((c = next_char()) >= 0 && blank(c)) {
        }
        if (c < '0' || c > '9') {
            if (c < 0) throw failure("truncated PNM file");
            throw failure(std::string("corrupt PNM: no ") + what);
        }
        uint64_t v = 0;
        for (; c >= '0' && c <= '9'; c = in_.get()) {
            v = v * 10 + static_cast<uint64_t>(c - '0');
            if (v > 0xFFFFFFFFu) throw failure(std::string("corrupt PNM: ") + what + " too large");
        }
        // The character that ended the number; a comment may start right here.
        if (c == '#') {
            while (c >= 0 && c != '\n' && c != '\r') c = in_.get();
        }
        last_ = c;
        if (c >= 0 && !blank(c)) throw failure(std::string("corrupt PNM: bad ") + what);
        return static_cast<uint32_t>(v);
    }

    uint32_t sample_text() {
        uint32_t v = number("sample");
        if (v > maxval_) throw failure("corrupt PNM: a sample above maxval");
        return v;
    }

    void plain_bits(uint8_t* dst) {
        for (uint32_t x = 0; x < width; ++x) {
            int c;
            while ((c = next_char()) >= 0 && blank(c)) {
            }
            if (c < 0) throw failure("truncated PNM file");
            if (c != '0' && c != '1') throw failure("corrupt PNM: a PBM pixel other than 0 or 1");
            dst[x] = c == '1' ? 0 : 255;
        }
    }

    void read_exact(uint8_t* dst, size_t n) {
        if (in_.read(dst, n) != n) throw failure("truncated PNM file");
    }

    void raw_bits(uint8_t* dst) {
        raw_.resize((size_t{width} + 7) / 8);
        read_exact(raw_.data(), raw_.size());
        for (uint32_t x = 0; x < width; ++x) dst[x] = (raw_[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }

    void raw_samples(uint8_t* dst) {
        const size_t per = kind_ == 6 ? 3 : 1;
        const size_t bytes = maxval_ > 255 ? 2 : 1;
        raw_.resize(size_t{width} * per * bytes);
        read_exact(raw_.data(), raw_.size());
        const uint8_t* s = raw_.data();
        auto next = [&]() -> uint8_t {
            uint32_t v = bytes == 2 ? uint32_t{s[0]} << 8 | s[1] : s[0];
            s += bytes;
            if (v > maxval_) throw failure("corrupt PNM: a sample above maxval");
            return lut_[v];
        };
        for (uint32_t x = 0; x < width; ++x) {
            if (per == 1) {
                dst[x] = next();
            } else {
                uint8_t r = next(), g = next();
                dst[x] = luma(r, g, next());
            }
        }
    }

    // The raw data's length is known from the header: a file too short for
    // it is refused before the picture is allocated.
    void check_length() {
        struct stat st;
        if (fstat(fileno(file_.get()), &st) != 0 || !S_ISREG(st.st_mode)) return;
        uint64_t row = kind_ == 4 ? (uint64_t{width} + 7) / 8
                                  : uint64_t{width} * (kind_ == 6 ? 3 : 1) * (maxval_ > 255 ? 2 : 1);
        uint64_t have = static_cast<uint64_t>(st.st_size) - in_.offset();
        if (have / row < height) throw failure("truncated PNM file");
    }

    file_ptr file_;
    byte_source in_;
    int kind_ = 0;
    uint32_t maxval_ = 1;
    int last_ = 0;
    std::vector<uint8_t> lut_;
    std::vector<uint8_t> raw_;
};

}  // namespace

std::unique_ptr<picture_reader> open_pnm(std::FILE* f) {
    file_ptr guard(f);
    return std::make_unique<pnm_reader>(guard.release());
}

}  // namespace picprep
