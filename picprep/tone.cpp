#include "picprep/tone.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/workers.h"

namespace picprep {

namespace {

using u128 = unsigned __int128;

// Unsigned 256-bit numbers, enough for the Otsu comparison (below 2^210).
using big = std::array<uint32_t, 8>;

big to_big(u128 v) {
    big b{};
    for (auto& limb : b) {
        limb = static_cast<uint32_t>(v);
        v >>= 32;
    }
    return b;
}

big mul(const big& a, const big& b) {
    big r{};
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; i + j < r.size(); ++j) {
            uint64_t t = uint64_t{a[i]} * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
    }
    return r;
}

bool greater(const big& a, const big& b) {
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

}  // namespace

int otsu(const uint64_t (&hist)[256]) {
    // With n0, s0 the count and sum of {<= k} and N, S those of all pixels,
    // the variance is proportional to (s0 N - S n0)^2 / (n0 (N - n0)).
    uint64_t N = 0;
    u128 S = 0;
    for (int i = 0; i < 256; ++i) {
        N += hist[i];
        S += u128{hist[i]} * static_cast<unsigned>(i);
    }
    int best = 0;
    big best_num = to_big(0), best_den = to_big(1);
    uint64_t n0 = 0;
    u128 s0 = 0;
    for (int k = 0; k < 256; ++k) {
        n0 += hist[k];
        s0 += u128{hist[k]} * static_cast<unsigned>(k);
        if (n0 == 0 || n0 == N) continue;  // one class empty: variance 0
        u128 a = s0 * N, b = S * n0;
        u128 diff = a > b ? a - b : b - a;
        big d = to_big(diff);
        big num = mul(d, d);
        big den = to_big(u128{n0} * (N - n0));
        if (greater(mul(num, best_den), mul(best_num, den))) {
            best = k;
            best_num = num;
            best_den = den;
        }
    }
    return best;
}

toner::toner(tone_kind kind, int level, uint32_t width) : kind_(kind), level_(level), width_(width) {
    if (dither()) err_.assign(2, std::vector<int32_t>(size_t{width} + 3, 0));
}

namespace {

inline void set_bit(uint8_t* bits, uint32_t x, bool white) {
    const uint8_t m = static_cast<uint8_t>(0x80u >> (x % 8));
    bits[x / 8] = static_cast<uint8_t>(white ? bits[x / 8] | m : bits[x / 8] & ~m);
}

// A dithered row waits until the row above is `room` pixels ahead, and
// tells its own progress every `step` pixels.
constexpr uint32_t room = 512, step = 128;
constexpr unsigned max_wavefront = 4;

}  // namespace

uint64_t toner::threshold_row(const uint8_t* grey, uint8_t* bits) const {
    uint64_t black = 0;
    // otsu is black at the level, threshold only below it.
    const int limit = kind_ == tone_kind::otsu ? level_ + 1 : level_;
    for (uint32_t x = 0; x < width_; ++x) {
        const bool white = grey[x] >= limit;
        set_bit(bits, x, white);
        black += !white;
    }
    return black;
}

uint64_t toner::diffuse(const uint8_t* grey, uint8_t* bits, const int32_t* in, int32_t* b1, int32_t* b2,
                        uint32_t x0, uint32_t x1, int32_t& c1, int32_t& c2) const {
    // Slot x + 1 holds pixel x. The integer shares add up to the same
    // values in whatever order they arrive.
    uint64_t black = 0;
    for (uint32_t x = x0; x < x1; ++x) {
        const int32_t v = grey[x] + in[x + 1] + c1;
        const bool white = v >= 128;
        set_bit(bits, x, white);
        black += !white;
        const int32_t e = white ? v - 255 : v;
        if (kind_ == tone_kind::fs) {
            c1 = e * 7 / 16;
            b1[x] += e * 3 / 16;
            b1[x + 1] += e * 5 / 16;
            b1[x + 2] += e * 1 / 16;
        } else {
            const int32_t s = e / 8;
            c1 = c2 + s;
            c2 = s;
            b1[x] += s;
            b1[x + 1] += s;
            b1[x + 2] += s;
            b2[x + 1] += s;
        }
    }
    return black;
}

void toner::row(const uint8_t* grey, uint8_t* bits) {
    if (kind_ == tone_kind::unset) return;
    if (!dither()) {
        black_ += threshold_row(grey, bits);
        return;
    }
    std::vector<int32_t> next(size_t{width_} + 3, 0);
    int32_t c1 = 0, c2 = 0;
    black_ += diffuse(grey, bits, err_[0].data(), err_[1].data(), next.data(), 0, width_, c1, c2);
    err_[0] = std::move(err_[1]);
    err_[1] = std::move(next);
}

void toner::rows(workers& pool, uint32_t n, const uint8_t* const* grey, uint8_t* const* bits) {
    if (kind_ == tone_kind::unset || n == 0) return;
    std::vector<uint64_t> black(pool.size(), 0);
    if (!dither()) {
        const unsigned t = std::min<unsigned>(pool.size(), n);
        pool.run([&](unsigned k) {
            if (k >= t) return;
            uint32_t lo, hi;
            plat::band(n, t, k, lo, hi);
            for (uint32_t i = lo; i < hi; ++i) black[k] += threshold_row(grey[i], bits[i]);
        });
    } else {
        // Row i takes its errors from err_[i] and gives to err_[i + 1] and
        // err_[i + 2], which it clears first: the rows below reach those
        // only after it has begun.
        // A row that loses its core holds up every row below it, so on a
        // busy machine more than a few rows in flight cost more than they
        // bring.
        const unsigned t = std::min<unsigned>({pool.size(), n, max_wavefront});
        const size_t slots = size_t{width_} + 3;
        err_.resize(size_t{n} + 2);
        for (auto& e : err_) e.resize(slots);
        // Pixels done on each row, published once their errors are out.
        // Each on a cache line of its own, as the threads poll them.
        struct alignas(64) counter {
            std::atomic<uint32_t> v{0};
        };
        std::unique_ptr<counter[]> done(new counter[n]);
        pool.run([&](unsigned k) {
            if (k >= t) return;
            for (uint32_t i = k; i < n; i += t) {
                std::fill(err_[i + 2].begin(), err_[i + 2].end(), 0);
                int32_t* b2 = kind_ == tone_kind::atkinson ? err_[i + 2].data() : nullptr;
                int32_t c1 = 0, c2 = 0;
                uint64_t row_black = 0;
                for (uint32_t x = 0; x < width_;) {
                    // Pixel x takes shares from pixels x - 1 .. x + 1 above:
                    // go on once the row above is `room` pixels ahead.
                    uint32_t limit = width_;
                    if (i > 0) {
                        const uint32_t want = std::min(width_, x + room);
                        const uint32_t need = want == width_ ? width_ : want + 1;
                        uint32_t seen = done[i - 1].v.load(std::memory_order_acquire);
                        // A short spin, then sleep: the row above may have
                        // lost its core.
                        for (unsigned spins = 0; seen < need; ++spins) {
                            if (spins > 100) done[i - 1].v.wait(seen, std::memory_order_acquire);
                            seen = done[i - 1].v.load(std::memory_order_acquire);
                        }
                        limit = seen == width_ ? width_ : seen - 1;
                    }
                    // Progress goes out in small steps so that the row below
                    // follows closely.
                    while (x < limit) {
                        const uint32_t x1 = std::min(limit, x + step);
                        row_black += diffuse(grey[i], bits[i], err_[i].data(), err_[i + 1].data(), b2, x, x1, c1, c2);
                        x = x1;
                        done[i].v.store(x, std::memory_order_release);
                        done[i].v.notify_all();
                    }
                }
                black[k] += row_black;
            }
        });
        // What the last two rows gave goes on to the next call.
        std::rotate(err_.begin(), err_.begin() + n, err_.end());
        err_.resize(2);
    }
    for (uint64_t b : black) black_ += b;
}

}  // namespace picprep
