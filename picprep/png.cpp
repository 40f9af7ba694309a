// PNG: every colour type and bit depth, interlaced or not. libpng hands over
// the stored samples untransformed; the grey rules are applied here, so that
// each value is exactly the integer rule and not libpng's own rounding.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "picprep/reader.h"

namespace picprep {
namespace {

// libpng reports through these; a fatal error jumps back to the call site.
struct png_errors {
    std::jmp_buf jump;
    char message[256] = {};
};

extern "C" void png_fatal(png_structp png, png_const_charp msg) {
    auto* e = static_cast<png_errors*>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof e->message, "%s", msg);
    std::longjmp(e->jump, 1);
}

// Only benign notes remain warnings (CRC errors and benign errors are made
// fatal below); they change nothing that is read.
extern "C" void png_note(png_structp, png_const_charp) {}

// Ancillary chunks that are never used: skipped without interpretation, so
// that a quirk in, say, a colour profile cannot stop the run. Their CRC is
// still checked.
const png_byte unused_chunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
    "tEXt\0tIME\0zTXt\0";

class png_reader final : public picture_reader {
public:
    explicit png_reader(std::FILE* f) : file_(f) {
        h_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err_, png_fatal, png_note);
        if (!h_.png) throw failure("out of memory");
        h_.info = png_create_info_struct(h_.png);
        if (!h_.info) throw failure("out of memory");
        png_ = h_.png;
        info_ = h_.info;
        if (!read_header()) fail();
    }

    std::string format() const override {
        static const char* const names[] = {"grey", "?", "RGB", "palette", "grey+alpha", "?",
                                            "RGBA"};
        std::string s = "PNG (";
        s += colour_type_ <= 6 ? names[colour_type_] : "?";
        s += ", " + std::to_string(depth_) + (depth_ == 1 ? " bit" : " bits");
        if (interlaced_) s += ", interlaced";
        return s + ")";
    }

    void decode(grey_image& out) override {
        out.allocate(width, height, 255);
        row_.assign(png_get_rowbytes(png_, info_), 0);
        if (!read_pixels(out)) fail();
        if (bad_index_) throw failure("corrupt PNG: a palette index beyond the palette");
    }

private:
    [[noreturn]] void fail() const {
        // libpng's read function says "Read Error" when the file ends early.
        if (std::strcmp(err_.message, "Read Error") == 0) throw failure("truncated PNG file");
        throw failure(std::string("corrupt PNG: ") + err_.message);
    }

    bool read_header() {
        if (setjmp(err_.jump)) return false;
        png_init_io(png_, file_.get());
        // A CRC error in any chunk, critical or not, is a corrupt file.
        png_set_crc_action(png_, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_set_benign_errors(png_, 0);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, unused_chunks,
                                    static_cast<int>(sizeof unused_chunks / 5));
        // The size limit is --max-mp, checked by the caller before decoding.
        png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
        png_read_info(png_, info_);
        width = png_get_image_width(png_, info_);
        height = png_get_image_height(png_, info_);
        depth_ = png_get_bit_depth(png_, info_);
        colour_type_ = png_get_color_type(png_, info_);
        interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
        make_palette();
        png_color_16p tc = nullptr;
        png_bytep ta = nullptr;
        int nt = 0;
        if (colour_type_ != PNG_COLOR_TYPE_PALETTE &&
            png_get_tRNS(png_, info_, &ta, &nt, &tc) != 0 && tc) {
            has_key_ = true;
            key_ = *tc;
        }
        return true;
    }

    // Grey of every palette entry, alpha from tRNS; indices beyond the
    // palette are marked.
    void make_palette() {
        if (colour_type_ != PNG_COLOR_TYPE_PALETTE) return;
        png_colorp pal = nullptr;
        int n = 0;
        png_get_PLTE(png_, info_, &pal, &n);
        png_bytep ta = nullptr;
        int nt = 0;
        png_color_16p tc = nullptr;
        png_get_tRNS(png_, info_, &ta, &nt, &tc);
        for (int i = 0; i < 256; ++i) {
            if (i >= n) {
                valid_[i] = false;
                continue;
            }
            unsigned a = ta && i < nt ? ta[i] : 255;
            lut_[i] = luma(over_white(pal[i].red, a), over_white(pal[i].green, a),
                           over_white(pal[i].blue, a));
            valid_[i] = true;
        }
    }

    bool read_pixels(grey_image& out) {
        if (setjmp(err_.jump)) return false;
        int passes = interlaced_ ? 7 : 1;
        for (int p = 0; p < passes; ++p) {
            uint32_t cols = interlaced_ ? PNG_PASS_COLS(width, p) : width;
            uint32_t rows = interlaced_ ? PNG_PASS_ROWS(height, p) : height;
            if (cols == 0 || rows == 0) continue;  // libpng skips empty passes
            for (uint32_t r = 0; r < rows; ++r) {
                png_read_row(png_, row_.data(), nullptr);
                uint32_t y = interlaced_ ? PNG_ROW_FROM_PASS_ROW(r, p) : r;
                uint8_t* dst = out.row(y);
                if (interlaced_) {
                    for (uint32_t i = 0; i < cols; ++i)
                        dst[PNG_COL_FROM_PASS_COL(i, p)] = pixel(i);
                } else {
                    convert_row(dst, cols);
                }
            }
        }
        png_read_end(png_, nullptr);
        return true;
    }

    // Sample i of the row at the file's bit depth.
    uint32_t sample(uint32_t i) const {
        const uint8_t* s = row_.data();
        switch (depth_) {
            case 16: return uint32_t{s[2 * i]} << 8 | s[2 * i + 1];
            case 8: return s[i];
            default: {
                uint32_t bit = i * depth_;
                uint32_t shift = 8 - depth_ - bit % 8;
                return (s[bit / 8] >> shift) & ((1u << depth_) - 1);
            }
        }
    }

    uint8_t to8(uint32_t v) const {
        if (depth_ == 16) return from16(v);
        if (depth_ == 8) return static_cast<uint8_t>(v);
        return static_cast<uint8_t>(v * 255 / ((1u << depth_) - 1));
    }

    // Grey of pixel i of the current row.
    uint8_t pixel(uint32_t i) {
        switch (colour_type_) {
            case PNG_COLOR_TYPE_GRAY: {
                uint32_t v = sample(i);
                if (has_key_ && v == key_.gray) return 255;
                return to8(v);
            }
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                return over_white(to8(sample(2 * i)), to8(sample(2 * i + 1)));
            case PNG_COLOR_TYPE_RGB: {
                uint32_t r = sample(3 * i), g = sample(3 * i + 1), b = sample(3 * i + 2);
                if (has_key_ && r == key_.red && g == key_.green && b == key_.blue) return 255;
                return luma(to8(r), to8(g), to8(b));
            }
            case PNG_COLOR_TYPE_RGB_ALPHA: {
                uint32_t a = to8(sample(4 * i + 3));
                return luma(over_white(to8(sample(4 * i)), a), over_white(to8(sample(4 * i + 1)), a),
                            over_white(to8(sample(4 * i + 2)), a));
            }
            default: {
                uint32_t v = sample(i);
                if (!valid_[v]) bad_index_ = true;
                return lut_[v];
            }
        }
    }

    // The common cases without the general per-pixel dispatch.
    void convert_row(uint8_t* dst, uint32_t cols) {
        const uint8_t* s = row_.data();
        if (depth_ == 8 && !has_key_) {
            if (colour_type_ == PNG_COLOR_TYPE_GRAY) {
                std::memcpy(dst, s, cols);
                return;
            }
            if (colour_type_ == PNG_COLOR_TYPE_RGB) {
                for (uint32_t i = 0; i < cols; ++i, s += 3) dst[i] = luma(s[0], s[1], s[2]);
                return;
            }
        }
        for (uint32_t i = 0; i < cols; ++i) dst[i] = pixel(i);
    }

    struct handles {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~handles() {
            if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        }
    };

    file_ptr file_;
    png_errors err_;
    handles h_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int depth_ = 0;
    int colour_type_ = 0;
    bool interlaced_ = false;
    bool has_key_ = false;
    png_color_16 key_{};
    uint8_t lut_[256] = {};
    bool valid_[256] = {};
    bool bad_index_ = false;
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<picture_reader> open_png(std::FILE* f) {
    file_ptr guard(f);
    return std::make_unique<png_reader>(guard.release());
}

}  // namespace picprep
