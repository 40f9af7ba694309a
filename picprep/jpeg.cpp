// JPEG through libjpeg-turbo: accurate integer DCT, RGB output, one row at a
// time. EXIF orientation is not applied. Warnings about corrupt or missing
// data are fatal: a damaged photo must not pass as a good one.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <string>

#include <jerror.h>
#include <jpeglib.h>
#include <vector>

#include "picprep/reader.h"

namespace picprep {
namespace {

struct jpeg_errors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    jpeg_progress_mgr progress{};
    bool too_many_scans = false;
};

// Every scan of a progressive JPEG passes over the whole picture, so a small
// file of thousands of tiny scans would keep the decoder busy for minutes.
// Real files have a dozen or so.
constexpr int max_scans = 500;

extern "C" void jpeg_progress(j_common_ptr c) {
    if (!c->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number <= max_scans) return;
    auto* e = reinterpret_cast<jpeg_errors*>(c->err);
    e->too_many_scans = true;
    std::longjmp(e->jump, 1);
}

extern "C" void jpeg_fatal(j_common_ptr c) {
    auto* e = reinterpret_cast<jpeg_errors*>(c->err);
    c->err->format_message(c, e->message);
    std::longjmp(e->jump, 1);
}

extern "C" void jpeg_message(j_common_ptr c, int level) {
    if (level >= 0) return;  // trace messages
    // Header oddities that leave the picture data sound.
    int code = c->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;
    jpeg_fatal(c);
}

class jpeg_reader final : public picture_reader {
public:
    explicit jpeg_reader(std::FILE* f) : file_(f) {
        cinfo_.err = jpeg_std_error(&err_.mgr);
        err_.mgr.error_exit = jpeg_fatal;
        err_.mgr.emit_message = jpeg_message;
        err_.progress.progress_monitor = jpeg_progress;
        if (!read_header()) fail();
        if (colour_ == JCS_CMYK || colour_ == JCS_YCCK)
            throw failure("CMYK and YCCK JPEGs are not supported");
    }
    std::string format() const override {
        std::string s = "JPEG (";
        s += colour_ == JCS_GRAYSCALE ? "grey" : "colour";
        if (progressive_) s += ", progressive";
        return s + ")";
    }

    void decode(grey_image& out) override {
        out.allocate(width, height, 255);
        row_.assign(size_t{width} * 3, 0);
        if (!read_pixels(out)) fail();
    }

private:
    [[noreturn]] void fail() const {
        if (err_.too_many_scans)
            throw failure("a progressive JPEG of more than " + std::to_string(max_scans) +
                          " scans takes too long to decode");
        throw failure(std::string("corrupt JPEG: ") + err_.message);
    }

    bool read_header() {
        if (setjmp(err_.jump)) return false;
        jpeg_create_decompress(&cinfo_);
        dec_.created = true;
        cinfo_.progress = &err_.progress;
        jpeg_stdio_src(&cinfo_, file_.get());
        jpeg_read_header(&cinfo_, TRUE);
        width = cinfo_.image_width;
        height = cinfo_.image_height;
        colour_ = cinfo_.jpeg_color_space;
        progressive_ = cinfo_.progressive_mode != 0;
        return true;
    }

    bool read_pixels(grey_image& out) {
        if (setjmp(err_.jump)) return false;
        cinfo_.out_color_space = JCS_RGB;
        cinfo_.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&cinfo_);
        JSAMPROW rows[1] = {row_.data()};
        while (cinfo_.output_scanline < cinfo_.output_height) {
            uint8_t* dst = out.row(cinfo_.output_scanline);
            jpeg_read_scanlines(&cinfo_, rows, 1);
            const uint8_t* s = row_.data();
            for (uint32_t x = 0; x < width; ++x, s += 3) dst[x] = luma(s[0], s[1], s[2]);
        }
        // Reads on to the end marker, so that damage after the last row counts.
        jpeg_finish_decompress(&cinfo_);
        return true;
    }

    file_ptr file_;
    jpeg_errors err_;
    struct decompressor {
        jpeg_decompress_struct c{};
        bool created = false;
        ~decompressor() {
            if (created) jpeg_destroy_decompress(&c);
        }
    };
    decompressor dec_;
    jpeg_decompress_struct& cinfo_ = dec_.c;
    J_COLOR_SPACE colour_ = JCS_UNKNOWN;
    bool progressive_ = false;
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<picture_reader> open_jpeg(std::FILE* f) {
    file_ptr guard(f);
    return std::make_unique<jpeg_reader>(guard.release());
}

}  // namespace picprep
