#include "picprep/render.h"

#include <algorithm>
#include <array>
#include <vector>

namespace picprep {

unsigned distinct_greys(const grey_image& grey, workers& pool) {
    std::vector<std::array<bool, 256>> seen(pool.size(), std::array<bool, 256>{});
    const size_t n = grey.px.size();
    pool.run([&](unsigned k) {
        const size_t lo = n / pool.size() * k, hi = k + 1 == pool.size() ? n : n / pool.size() * (k + 1);
        for (size_t i = lo; i < hi; ++i) seen[k][grey.px[i]] = true;
    });
    unsigned distinct = 0;
    for (int g = 0; g < 256; ++g) {
        bool any = false;
        for (const auto& s : seen) any = any || s[g];
        distinct += any;
    }
    return distinct;
}

void resized_histogram(const resampler& sizer, uint32_t out_h, uint32_t out_w, bool invert, workers& pool,
                       uint64_t (&hist)[256]) {
    std::vector<std::array<uint64_t, 256>> part(pool.size(), std::array<uint64_t, 256>{});
    std::vector<resampler> sizers(pool.size(), sizer);
    std::vector<std::vector<uint8_t>> rows(pool.size(), std::vector<uint8_t>(out_w));
    pool.run([&](unsigned k) {
        uint32_t lo, hi;
        plat::band(out_h, pool.size(), k, lo, hi);
        for (uint32_t y = lo; y < hi; ++y) {
            sizers[k].row(y, rows[k].data());
            for (uint8_t g : rows[k]) ++part[k][invert ? 255 - g : g];
        }
    });
    for (const auto& p : part)
        for (int g = 0; g < 256; ++g) hist[g] += p[g];
}

void render(const resampler& sizer, uint32_t out_h, uint32_t out_w, bool invert, toner& tone,
            bmp_writer& writer, workers& pool) {
    // Blocks of about 4 MB of grey, and many rows for every worker: the
    // dithers' wavefront fills and drains once a block.
    const uint32_t block = std::min<uint32_t>(out_h, std::max<uint32_t>(16 * pool.size(), (4u << 20) / out_w));
    const size_t row_bytes = writer.row_bytes();
    std::vector<uint8_t> grey(size_t{block} * out_w), bits(size_t{block} * row_bytes);
    std::vector<const uint8_t*> grey_rows(block);
    std::vector<uint8_t*> bit_rows(block);
    for (uint32_t i = 0; i < block; ++i) {
        grey_rows[i] = grey.data() + size_t{i} * out_w;
        bit_rows[i] = bits.data() + size_t{i} * row_bytes;
    }
    std::vector<resampler> sizers(pool.size(), sizer);
    for (uint32_t y0 = 0; y0 < out_h; y0 += block) {
        const uint32_t n = std::min(block, out_h - y0);
        pool.run([&](unsigned k) {
            uint32_t lo, hi;
            plat::band(n, pool.size(), k, lo, hi);
            for (uint32_t i = lo; i < hi; ++i) {
                uint8_t* g = grey.data() + size_t{i} * out_w;
                sizers[k].row(y0 + i, g);
                if (invert)
                    for (uint32_t x = 0; x < out_w; ++x) g[x] = static_cast<uint8_t>(255 - g[x]);
                bit_rows[i][row_bytes - 1] = 0xFF;  // padding pixels are white
            }
        });
        tone.rows(pool, n, grey_rows.data(), bit_rows.data());
        for (uint32_t i = 0; i < n; ++i) writer.put_row(bit_rows[i]);
    }
}

}  // namespace picprep
