#include "picprep/tests/fixtures.h"

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <stdexcept>

#include "picprep/reader.h"
#include "testkit/testkit.h"

namespace fixture {

namespace {

void append_png(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), n);
}
void flush_png(png_structp) {}

int channels(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

}  // namespace

std::string png(const png_desc& s) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png fixture");
    png_set_write_fn(png, &out, append_png, flush_png);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour_type,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
        pal.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    if (!s.alphas.empty())
        png_set_tRNS(png, info, s.alphas.data(), static_cast<int>(s.alphas.size()), nullptr);
    if (!s.key.empty()) {
        png_color_16 k{};
        k.gray = s.key[0];
        if (s.key.size() == 3) {
            k.red = s.key[0];
            k.green = s.key[1];
            k.blue = s.key[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &k);
    }
    if (s.text_chunk) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>("Comment");
        t.text = const_cast<char*>("a fixture");
        png_set_text(png, info, &t, 1);
    }
    png_write_info(png, info);

    // Pack the samples of each row at the bit depth, most significant first.
    const size_t per_row = size_t{s.width} * channels(s.colour_type);
    std::vector<std::vector<uint8_t>> rows(s.height);
    for (uint32_t y = 0; y < s.height; ++y) {
        std::vector<uint8_t>& r = rows[y];
        r.assign((per_row * s.depth + 7) / 8, 0);
        for (size_t i = 0; i < per_row; ++i) {
            uint32_t v = s.samples.at(y * per_row + i);
            if (s.depth == 16) {
                r[2 * i] = static_cast<uint8_t>(v >> 8);
                r[2 * i + 1] = static_cast<uint8_t>(v);
            } else if (s.depth == 8) {
                r[i] = static_cast<uint8_t>(v);
            } else {
                size_t bit = i * s.depth;
                r[bit / 8] = static_cast<uint8_t>(r[bit / 8] | v << (8 - s.depth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string jpeg(const jpeg_desc& s) {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&c, &buf, &len);
    c.image_width = s.width;
    c.image_height = s.height;
    c.input_components = s.components;
    c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    if (s.components == 4) jpeg_set_colorspace(&c, s.ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&c, s.quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    const size_t stride = size_t{s.width} * static_cast<size_t>(s.components);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(s.samples.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<const char*>(buf), len);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

picprep::grey_image jpeg_luma(const std::string& data) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr e{};
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    picprep::grey_image g;
    g.allocate(d.output_width, d.output_height, 0);
    std::vector<uint8_t> row(size_t{d.output_width} * 3);
    while (d.output_scanline < d.output_height) {
        uint32_t y = d.output_scanline;
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (uint32_t x = 0; x < g.width; ++x) {
            uint32_t R = row[3 * x], G = row[3 * x + 1], B = row[3 * x + 2];
            g.row(y)[x] = static_cast<uint8_t>((299 * R + 587 * G + 114 * B + 500) / 1000);
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return g;
}

namespace {
void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 255);
    s += static_cast<char>((v >> 8) & 255);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
}  // namespace

std::string bmp(const bmp_desc& s) {
    std::string info;
    put32(info, s.header_size);
    if (s.header_size == 12) {
        put16(info, static_cast<uint32_t>(s.width));
        put16(info, static_cast<uint32_t>(s.height));
        put16(info, 1);
        put16(info, s.bpp);
    } else {
        put32(info, static_cast<uint32_t>(s.width));
        put32(info, static_cast<uint32_t>(s.height));
        put16(info, 1);
        put16(info, s.bpp);
        put32(info, s.compression);
        put32(info, s.size_fields >= 0 ? static_cast<uint32_t>(s.size_fields)
                                       : static_cast<uint32_t>(s.pixels.size()));
        put32(info, 2835);
        put32(info, 2835);
        put32(info, s.colours_used);
        put32(info, 0);
        std::string extra;
        for (uint32_t m : s.masks) put32(extra, m);
        if (s.header_size > 40) {
            extra.resize(s.header_size - 40, '\0');
            info += extra;
        } else {
            info += extra;  // masks after a 40-byte header
        }
    }
    info += std::string(s.palette.begin(), s.palette.end());
    std::string file = "BM";
    uint32_t offset = 14 + static_cast<uint32_t>(info.size());
    put32(file, s.size_fields >= 0 ? static_cast<uint32_t>(s.size_fields)
                                   : offset + static_cast<uint32_t>(s.pixels.size()));
    put32(file, 0);
    put32(file, offset);
    return file + info + s.pixels;
}

picprep::grey_image read_grey(const std::string& bytes, std::string* format) {
    testkit::scratch_dir d;
    testkit::write_file(d / "in", bytes);
    auto r = picprep::open_picture(d / "in");
    if (format) *format = r->format();
    picprep::grey_image g;
    r->decode(g);
    return g;
}

std::string read_failure(const std::string& bytes) {
    try {
        read_grey(bytes);
    } catch (const picprep::failure& f) {
        return f.what();
    }
    return "";
}

std::vector<int> values(const picprep::grey_image& g) { return {g.px.begin(), g.px.end()}; }

uint16_t le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s.at(at)) | static_cast<uint8_t>(s.at(at + 1)) << 8);
}
uint32_t le32(const std::string& s, size_t at) { return le16(s, at) | uint32_t{le16(s, at + 2)} << 16; }

bool pixmill_accepts(const std::string& b) {
    if (b.size() < 62) return false;
    int32_t height = static_cast<int32_t>(le32(b, 22));
    uint32_t width = le32(b, 18);
    return b[0] == 'B' && b[1] == 'M' && le16(b, 28) == 1 && le32(b, 30) == 0 && le32(b, 10) < 65536 &&
           width >= 1 && width <= 65504 && height >= 1 && height <= 65535;
}

one_bit read_one_bit(const std::string& b) {
    one_bit o;
    o.raw = b;
    if (!pixmill_accepts(b)) return o;
    o.ok = true;
    o.width = le32(b, 18);
    o.height = le32(b, 22);
    o.offset = le32(b, 10);
    const size_t stride = (o.width + 31) / 32 * 4;
    for (uint32_t y = 0; y < o.height; ++y) {
        size_t at = o.offset + (o.height - 1 - y) * stride;  // bottom-up
        std::string row;
        for (uint32_t x = 0; x < o.width; ++x) {
            uint8_t byte = static_cast<uint8_t>(b.at(at + x / 8));
            row += (byte >> (7 - x % 8)) & 1 ? '.' : '#';
        }
        o.rows.push_back(row);
    }
    return o;
}

}  // namespace fixture
