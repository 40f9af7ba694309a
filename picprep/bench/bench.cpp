// Timing of picprep on a generated 24-megapixel photo (6000 x 4000, smooth
// shading with fine texture, as a camera gives), stored as JPEG and as PNG,
// turned into a dithered BMP at its own size and resized to 150 mm, with one
// thread and with every core (CNC_THREADS).
//
//   picprep_bench [width height]
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "picprep/run.h"

namespace {

std::vector<uint8_t> photo(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    uint64_t s = 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            int noise = static_cast<int>(s >> 60) - 8;
            double fx = double(x) / w, fy = double(y) / h;
            double base = 128 + 90 * std::sin(fx * 9 + std::cos(fy * 7) * 2) * std::cos(fy * 5);
            uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
            for (int c = 0; c < 3; ++c) {
                int v = static_cast<int>(base + c * 20 * fx) + noise;
                p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return rgb;
}

void write_jpeg(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < h) {
        JSAMPROW row = const_cast<uint8_t*>(&rgb[size_t{c.next_scanline} * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void write_png(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop i = png_create_info_struct(p);
    png_init_io(p, f);
    png_set_compression_level(p, 1);
    png_set_IHDR(p, i, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, i);
    for (uint32_t y = 0; y < h; ++y) png_write_row(p, &rgb[size_t{y} * w * 3]);
    png_write_end(p, i);
    png_destroy_write_struct(&p, &i);
    std::fclose(f);
}

double time_run(const std::vector<std::string>& args, const char* threads) {
    setenv("CNC_THREADS", threads, 1);
    FILE* null = std::fopen("/dev/null", "w");
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        int st = picprep::run(args, null, null);
        auto t1 = std::chrono::steady_clock::now();
        if (st != 0) std::fprintf(stderr, "picprep: status %d\n", st);
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    std::fclose(null);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t w = argc > 2 ? std::atoi(argv[1]) : 6000, h = argc > 2 ? std::atoi(argv[2]) : 4000;
    char tmpl[] = "/tmp/picprep-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::vector<uint8_t> rgb = photo(w, h);
    write_jpeg(dir + "/photo.jpg", rgb, w, h);
    write_png(dir + "/photo.png", rgb, w, h);
    const std::string all = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("%u x %u photo, best of 3          1 thread   %s threads\n", w, h, all.c_str());
    struct job {
        const char* name;
        std::vector<std::string> args;
    } jobs[] = {
        {"JPEG, Floyd-Steinberg     ", {dir + "/photo.jpg", dir + "/out.bmp", "--dither", "fs"}},
        {"JPEG, Atkinson            ", {dir + "/photo.jpg", dir + "/out.bmp", "--dither", "atkinson"}},
        {"JPEG, resized, FS         ", {dir + "/photo.jpg", dir + "/out.bmp", "--width-mm", "150"}},
        {"PNG, Floyd-Steinberg      ", {dir + "/photo.png", dir + "/out.bmp", "--dither", "fs"}},
        {"JPEG, Otsu threshold      ", {dir + "/photo.jpg", dir + "/out.bmp", "--threshold", "auto"}},
    };
    for (const auto& j : jobs)
        std::printf("%s        %6.3f s  %6.3f s\n", j.name, time_run(j.args, "1"), time_run(j.args, all.c_str()));
    if (std::getenv("PICPREP_BENCH_KEEP")) return 0;
    std::string cmd = "rm -rf '" + dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
