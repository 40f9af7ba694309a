// Pass 2: the working bitmap is shown window by window on the screen raster
// and every ink pixel (colour 15) is consumed by contour walks, written to
// the stroke file "swp.000". The raster is the only pixel store: a traced
// pixel is painted 3, so the tracer's drawing is also its visited map.
//
// A walk ends when no neighbour is left; every ink pixel still inside the
// bounding box of its steps then starts a nested walk, depth first. Nesting
// is as deep as the contours lying one inside the box of another, so the
// nested walks run on an explicit stack in the order the recursion gives.
//
// Every window starts from a cleared raster with the pen up and leaves the
// pen up, so windows can be traced apart: with more than one thread each
// worker traces windows on a raster of its own into memory, and the
// windows' lines are written in window order by one writer.
#include "pixmill/vtrace.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "pixmill/digits.h"
#include "pixmill/messages.h"
#include "pixmill/window.h"
#include "platform/console.h"
#include "platform/raster.h"

namespace pixmill {

namespace {

namespace bgi = plat::bgi;

constexpr int step_x[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int step_y[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int step_off[8] = {1, bgi::width + 1, bgi::width, bgi::width - 1, -1, -bgi::width - 1, -bgi::width,
                             -bgi::width + 1};

// The same right-aligned in a field of 4 ("%4u").
inline uint8_t* put_u16_4(uint8_t* o, unsigned v) {
    if (v < 1000) *o++ = ' ';
    if (v < 100) *o++ = ' ';
    if (v < 10) *o++ = ' ';
    return put_u16(o, v);
}

struct box {
    int xmin, xmax, ymin, ymax;
};

// The lines of windows traced beside the writer, in memory, as the stroke
// file holds them (CR LF).
class line_buffer {
public:
    uint8_t* reserve(size_t n) {
        if (buf_.size() - len_ < n) buf_.resize(std::max(buf_.size() * 2, len_ + n + 4096));
        return buf_.data() + len_;
    }
    void commit(size_t n) { len_ += n; }
    void put(char c) {
        uint8_t* p = reserve(2);
        if (c == '\n') *p++ = '\r', ++len_;
        *p = static_cast<uint8_t>(c);
        ++len_;
    }
    bool failed() const { return false; }
    void clear() { len_ = 0; }
    const uint8_t* data() const { return buf_.data(); }
    size_t size() const { return len_; }

private:
    std::vector<uint8_t> buf_;
    size_t len_ = 0;
};

// A walk of a tracer beside the writer overran: its windows are traced
// again on the screen, where the overrun is told as it happens.
struct overrun_beside {};

// The state of pass 2 over its windows. `live`: the graphics screen's own
// raster, drawn on the terminal view, with every check of the screen;
// otherwise a raster of the tracer's own.
template <class Out>
class tracer {
public:
    tracer(const settings& s, const grid& g, Out& sw, raster px, bool live)
        : s_(s), g_(g), sw_(&sw), px_(px), live_(live) {}
    // Where the lines of the windows from now on go.
    void output(Out& sw) { sw_ = &sw; }

    pen_state UD = 0;  // 1 pen down, 0 pen up

    void pen(char c, int16_t ud) {
        sw_->put(c);
        sw_->put('\n');
        UD = ud;
    }

    // Draws window `win` with `filter` and traces it.
    // The working bitmap is its file or, beside the screen, its image in
    // memory.
    template <class Bitmap, class Filter>
    void window(Bitmap& bitmap, const pixmill::window& win, Filter filter) {
        X_ = win.X;
        Y_ = win.Y;
        if constexpr (std::is_same_v<Bitmap, plat::raw_reader>) {
            if (live_) bmp2disp(bitmap, g_, s_, win);
        }
        if (!live_) {
            bmp2disp(px_, dirty_w_, dirty_h_, bitmap, g_, s_, win);
            dirty_w_ = std::min<int>(std::max<int>(win.w, 8), bgi::width);
            dirty_h_ = std::min<int>(win.h, bgi::height);
        }
        filter(px_, static_cast<int16_t>(win.w), static_cast<int16_t>(win.h));
        if (live_) bgi::refresh_view(false);
        scan_window(win.w, win.h);
    }

private:
    // Column by column, the rows whose pixel is 15, in words of 64 rows:
    // the box sweeps find the next ink pixel of a column without reading
    // every pixel of their boxes again and again. A word is read from the
    // raster when a sweep first needs it and kept up to date by the walks
    // from then on, so it always tells what the raster holds: while a
    // window is traced the tracer is the only writer, and it only ever
    // turns 15 into 3.
    static constexpr int col_words = (bgi::height + 63) / 64;
    struct ink_map {
        uint64_t rows[bgi::width][col_words];
        uint8_t built[bgi::width];  // bit w: word w of the column is read
    };

    void forget_window() { std::memset(ink_->built, 0, sizeof ink_->built); }

    uint64_t ink_word(int k, int w) {
        if (!(ink_->built[k] >> w & 1)) {
            uint64_t bits = 0;
            int last = std::min(64, bgi::height - 64 * w);
            const uint8_t* p = &px_[64 * w][k];
            for (int r = 0; r < last; ++r, p += bgi::width) bits |= uint64_t{*p == 15} << r;
            ink_->rows[k][w] = bits;
            ink_->built[k] = static_cast<uint8_t>(ink_->built[k] | 1u << w);
        }
        return ink_->rows[k][w];
    }

    void mark(unsigned i, unsigned j) {
        if (i < static_cast<unsigned>(bgi::width) && j < static_cast<unsigned>(bgi::height))
            ink_->rows[i][j >> 6] &= ~(uint64_t{ink_->built[i] >> (j >> 6) & 1u} << (j & 63));
    }

    // The first row from l to last (inclusive) of column k holding 15, or -1.
    int next_ink(int k, int l, int last) {
        if (l > last) return -1;
        int w = l >> 6;
        uint64_t bits = ink_word(k, w) & (~uint64_t{0} << (l & 63));
        for (;;) {
            if (bits) {
                int r = (w << 6) + __builtin_ctzll(bits);
                return r <= last ? r : -1;
            }
            if (++w >= col_words || (w << 6) > last) return -1;
            bits = ink_word(k, w);
        }
    }

    // A pixel read: outside the raster (negative coordinates arrive as
    // 65535) it is background.
    int pixel(unsigned i, unsigned j) const {
        return i < static_cast<unsigned>(bgi::width) && j < static_cast<unsigned>(bgi::height) ? px_[j][i] : 0;
    }

    // A point line, "%u %u\n", CR LF on disk.
    void put_point(uint16_t x, uint16_t y) {
        uint8_t* b = sw_->reserve(16);
        uint8_t* o = put_u16(b, x);
        *o++ = ' ';
        o = put_u16(o, y);
        *o++ = '\r';
        *o++ = '\n';
        sw_->commit(static_cast<size_t>(o - b));
    }

    // The first point of a stroke found by the window scan.
    void put_point4(uint16_t x, uint16_t y) {
        uint8_t* b = sw_->reserve(16);
        uint8_t* o = put_u16_4(b, x);
        *o++ = ' ';
        o = put_u16_4(o, y);
        *o++ = '\r';
        *o++ = '\n';
        sw_->commit(static_cast<size_t>(o - b));
    }

    void moveto(int x, int y) {
        if (live_) bgi::moveto(x, y);
    }

    // Bitmap coordinates of a window position: 16-bit, wrapping.
    uint16_t col_of(int i) const { return static_cast<uint16_t>(i + s_.XDIV * X_); }
    uint16_t row_of(int j) const { return static_cast<uint16_t>(j + s_.YDIV * Y_); }

    box walk(int x, int y);
    void retrace(uint16_t x, uint16_t y);
    void scan_window(int w, int h);

    const settings& s_;
    const grid& g_;
    Out* sw_;
    raster px_;
    bool live_;
    int dirty_w_ = bgi::width, dirty_h_ = bgi::height;  // what the raster may hold
    uint16_t X_ = 0, Y_ = 0;  // the current window
    int16_t od = 0;  // direction of the last step; one for all nesting levels
    std::unique_ptr<ink_map> ink_ = std::make_unique<ink_map>();

    // A box being swept: (k, l) is the next position to look at.
    struct sweep {
        box b;
        int k, l;
    };
    std::vector<sweep> stack_;
};

// One contour walk from (x, y), its points written as it goes; returns the
// bounding box of its steps (empty when it made none).
template <class Out>
box tracer<Out>::walk(int x, int y) {
    box b{65535, 0, 65535, 0};
    if (live_)
        bgi::putpixel(x, y, 3);
    else if (static_cast<unsigned>(x) < unsigned{bgi::width} && static_cast<unsigned>(y) < unsigned{bgi::height})
        px_[y][x] = 3;
    mark(static_cast<unsigned>(x), static_cast<unsigned>(y));
    if (live_) bgi::refresh_view(false);  // the terminal view redraws a few times a second
    od = 0;
    const uint8_t color = live_ ? bgi::screen.color : 3;
    unsigned i = static_cast<unsigned>(x), j = static_cast<unsigned>(y);
    for (;;) {
        // After an overrun the screen is closed: this read is the failure.
        if (live_ && !bgi::screen.graphics) bgi::not_in_graphics();
        int d = -1;
        if (i - 1 < bgi::width - 2u && j - 1 < bgi::height - 2u) {
            // All eight neighbours on the raster: read them in place, one
            // bit a direction, and take the first in the probe order from
            // the bits turned round to start at od + 7: no branch per
            // neighbour, which the ink of a dithered picture would make
            // unpredictable.
            const uint8_t* at = &px_[j][i];
            unsigned m = 0;
            for (int t = 0; t < 8; ++t) m |= static_cast<unsigned>(at[step_off[t]] == 15) << t;
            unsigned first = static_cast<unsigned>(od + 7) & 7u;
            unsigned turned = ((m >> first) | (m << (8 - first))) & 0xFFu;
            if (turned) d = static_cast<int>((static_cast<unsigned>(__builtin_ctz(turned)) + first) & 7u);
        } else {
            for (int n = 0; n < 8; ++n) {
                int t = (od + 7 + n) & 7;
                if (pixel(static_cast<uint16_t>(i + step_x[t]), static_cast<uint16_t>(j + step_y[t])) == 15) {
                    d = t;
                    break;
                }
            }
        }
        if (d < 0) break;
        unsigned ni = static_cast<uint16_t>(i + step_x[d]), nj = static_cast<uint16_t>(j + step_y[d]);
        // lineto to an 8-neighbour paints just that pixel.
        px_[nj][ni] = color;
        if (live_) {
            bgi::screen.cx = static_cast<int>(ni);
            bgi::screen.cy = static_cast<int>(nj);
        }
        mark(ni, nj);
        od = static_cast<int16_t>(d);
        i = ni;
        j = nj;
        int ii = static_cast<int>(i), jj = static_cast<int>(j);
        if (ii < b.xmin) b.xmin = ii;
        if (ii > b.xmax) b.xmax = ii;
        if (b.xmax > g_.XREAL) {
            if (!live_) throw overrun_beside{};
            bgi::closegraph();
            plat::out(plat::format(msg::overrun));
        }
        if (jj < b.ymin) b.ymin = jj;
        if (jj > b.ymax) b.ymax = jj;
        if (b.ymax > g_.YMAX) b.ymax = g_.YMAX;
        put_point(col_of(ii), row_of(jj));
    }
    if (UD == 1) pen('U', 0);
    return b;
}

template <class Out>
void tracer<Out>::scan_window(int w, int h) {
    int cw = w < bgi::width ? w : bgi::width;
    int ch = h < bgi::height ? h : bgi::height;
    if (cw <= 0 || ch <= 0) return;
    forget_window();
    for (int j = 0; j < ch; ++j) {
        const uint8_t* row = px_[j];
        for (int i = 0; i < cw; ++i) {
            // Walks only paint 15 over, so the rest of the row can be
            // searched at once.
            const void* hit = std::memchr(row + i, 15, static_cast<size_t>(cw - i));
            if (!hit) break;
            i = static_cast<int>(static_cast<const uint8_t*>(hit) - row);
            put_point4(col_of(i), row_of(j));
            if (UD == 0) pen('D', 1);
            moveto(i, j);
            retrace(static_cast<uint16_t>(i), static_cast<uint16_t>(j));
            if (UD == 1) pen('U', 0);
        }
    }
}

template <class Out>
void tracer<Out>::retrace(uint16_t x, uint16_t y) {
    stack_.clear();
    stack_.push_back({walk(x, y), 0, 0});
    stack_.back().k = stack_.back().b.xmin;
    stack_.back().l = stack_.back().b.ymin;
    while (!stack_.empty()) {
        sweep& s = stack_.back();
        int found = -1;
        for (; s.k <= s.b.xmax; ++s.k, s.l = s.b.ymin) {
            found = next_ink(s.k, s.l, s.b.ymax);
            if (found >= 0) break;
        }
        if (found < 0) {
            stack_.pop_back();
            // Back in the enclosing sweep, after its nested walk.
            if (!stack_.empty() && UD == 1) pen('U', 0);
            continue;
        }
        int k = s.k;
        s.l = found + 1;
        put_point(col_of(k), row_of(found));
        if (UD == 0) pen('D', 1);
        moveto(k, found);
        box b = walk(k, found);  // invalidates s
        stack_.push_back({b, b.xmin, b.ymin});
    }
}

// The windows of the grid in their order.
std::vector<window> windows_of(const settings& s, const grid& g) {
    std::vector<window> v;
    for (unsigned y = 0; y <= g.YINT; ++y)
        for (unsigned x = 0; x <= g.XINT; ++x)
            v.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y), x < g.XINT ? s.XDIV : g.XMOD,
                         y < g.YINT ? s.YDIV : g.YMOD});
    return v;
}

// Pass 2's run: its stroke file and what to do when writing it fails.
struct stroke_output {
    plat::text_writer& w;
    working_files& work;
    const char* name;
    [[noreturn]] void failed() {
        if (bgi::in_graphics()) bgi::closegraph();
        w.close();
        work.remove(name);
        fail(msg::temp_open);
    }
};

// One window run (the main run or the hatch run) on the screen.
template <class Filter>
void run_on_screen(tracer<plat::text_writer>& t, plat::raw_reader& bp, const std::vector<window>& wins,
                   stroke_output& out, Filter filter) {
    for (const window& win : wins) {
        t.window(bp, win, filter);
        if (out.w.failed()) out.failed();
    }
}

// One window run beside the screen in this thread, the lines straight to
// the stroke file; false when a walk overran.
template <class Bitmap, class Filter>
bool run_alone(const settings& s, const grid& g, Bitmap& bp, const std::vector<window>& wins, stroke_output& out,
               Filter filter) {
    auto px = std::make_unique<uint8_t[][bgi::width]>(bgi::height);
    tracer<plat::text_writer> t(s, g, out.w, px.get(), false);
    try {
        for (const window& win : wins) {
            t.window(bp, win, filter);
            if (out.w.failed()) out.failed();
        }
    } catch (const overrun_beside&) {
        return false;
    }
    return true;
}

// Bytes as they are (they already hold their CR LF).
void put_bytes(plat::text_writer& w, const uint8_t* p, size_t n) {
    while (n > 0) {
        size_t k = std::min<size_t>(n, 4096);
        std::memcpy(w.reserve(k), p, k);
        w.commit(k);
        p += k;
        n -= k;
    }
}

// One window run on `threads` workers, each with a raster of its own, while
// this thread writes the windows' lines in window order as they are done;
// false when a walk overran (the windows are then traced again on the
// screen, where the overrun is told as it happens). At most a few windows
// per worker are in flight, so that their lines in memory stay few. The
// workers share the bitmap's `image` when it is in memory, otherwise each
// reads the file.
template <class Filter>
bool run_beside(const settings& s, const grid& g, const char* bitmap, const bitmap_image* image,
                const std::vector<window>& wins, unsigned threads, stroke_output& out, Filter filter) {
    struct worker {
        plat::raw_reader bp;
        std::unique_ptr<uint8_t[][bgi::width]> px;
        line_buffer none;
        std::unique_ptr<tracer<line_buffer>> t;
    };
    // The lines of a window are at most about 12 bytes a pixel (a dithered
    // picture makes nearly every pixel a line): the windows in flight are
    // held to about 16 MB of them (12 MB beside a bitmap in memory), and no
    // more workers than windows.
    const size_t per_window = size_t{s.XDIV} * s.YDIV * 12 + 64;
    const size_t budget = image ? size_t{12} << 20 : size_t{16} << 20;
    const size_t ring = std::clamp<size_t>(budget / per_window, 2, size_t{threads} * 3);
    threads = static_cast<unsigned>(std::min<size_t>(threads, ring));
    std::vector<worker> workers(threads);
    for (auto& w : workers) {
        if (!image && !w.bp.open(bitmap)) return false;
        w.px = std::make_unique<uint8_t[][bgi::width]>(bgi::height);
        w.t = std::make_unique<tracer<line_buffer>>(s, g, w.none, w.px.get(), false);
    }
    const size_t n = wins.size();
    std::vector<line_buffer> lines(ring);
    std::vector<char> done(ring, 0);
    // One lock; the writer and the workers wait on conditions of their own.
    // A wake-up costs about as much as tracing a small window, so the writer
    // is woken for a run of finished windows (half the ring, the last ones,
    // or whatever is done when every slot is taken) and wakes the workers
    // once for each run it has written.
    std::mutex m;
    std::condition_variable for_writer, for_workers;
    size_t next = 0, written = 0;
    bool writer_waits = false;
    unsigned idle = 0;  // workers waiting for a free slot
    bool stop = false, overran = false;
    const size_t run_length = std::max<size_t>(1, ring / 2);
    // Finished windows from `written` on, in order (under the lock).
    auto finished = [&] {
        size_t k = 0;
        while (written + k < next && done[(written + k) % ring]) ++k;
        return k;
    };
    auto worth_writing = [&](size_t k) {
        return k > 0 && (k >= run_length || written + k == n || next >= written + ring);
    };
    auto run = [&](worker& w) {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(m);
                if (!(stop || next >= n || next < written + ring)) {
                    ++idle;
                    for_workers.wait(lock, [&] { return stop || next >= n || next < written + ring; });
                    --idle;
                }
                if (stop || next >= n) return;
                i = next++;
            }
            line_buffer& lb = lines[i % ring];
            lb.clear();
            w.t->output(lb);
            bool bad = false;
            try {
                if (image)
                    w.t->window(*image, wins[i], filter);
                else
                    w.t->window(w.bp, wins[i], filter);
            } catch (const overrun_beside&) {
                bad = true;
            }
            bool wake;
            {
                std::lock_guard<std::mutex> lock(m);
                if (bad) overran = stop = true;
                done[i % ring] = 1;
                wake = writer_waits && (bad || worth_writing(finished()));
            }
            if (wake) for_writer.notify_one();
            if (bad) for_workers.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (auto& w : workers) pool.emplace_back(run, std::ref(w));
    bool write_failed = false;
    while (written < n) {
        size_t k;
        {
            std::unique_lock<std::mutex> lock(m);
            k = finished();
            if (!stop && !worth_writing(k)) {
                writer_waits = true;
                for_writer.wait(lock, [&] { return stop || worth_writing(k = finished()); });
                writer_waits = false;
            }
            if (stop) break;
        }
        for (size_t j = 0; j < k && !write_failed; ++j) {
            const line_buffer& lb = lines[(written + j) % ring];
            put_bytes(out.w, lb.data(), lb.size());
            write_failed = out.w.failed();
        }
        bool wake;
        {
            std::lock_guard<std::mutex> lock(m);
            for (size_t j = 0; j < k; ++j) done[(written + j) % ring] = 0;
            written += k;
            if (write_failed) stop = true;
            wake = idle > 0 || write_failed;
        }
        if (wake) for_workers.notify_all();
        if (write_failed) break;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    for_workers.notify_all();
    for (auto& p : pool) p.join();
    if (overran) return false;
    if (write_failed) out.failed();
    return true;
}

}  // namespace

pen_state trace(const settings& s, const grid& g, working_files& work, const char* bitmap, const char* strokes,
                unsigned threads) {
    announce("Pass 2\n");
    INITGRAPH();
    bgi::setcolor(3);
    plat::text_writer w;
    plat::raw_reader bp;
    stroke_output out{w, work, strokes};
    if (!work.create(w, strokes) || !bp.open(bitmap)) out.failed();
    const std::vector<window> wins = windows_of(s, g);
    auto outline = [](raster px, int16_t ww, int16_t hh) { edge(px, ww, hh); };
    auto plain = [](raster, int16_t, int16_t) {};
    const auto n = static_cast<int16_t>(g.YINT);
    const int16_t step = s.htcstp;
    auto hatching = [n, step](raster px, int16_t ww, int16_t hh) { hatch(px, ww, hh, n, step); };
    // The live raster's filters check the screen first, as the screen's
    // own pixel operations would.
    auto checked = [](auto f) {
        return [f](raster px, int16_t ww, int16_t hh) {
            if (ww > 0 && hh > 0 && !bgi::screen.graphics) bgi::not_in_graphics();
            f(px, ww, hh);
        };
    };

    // Beside the screen the windows' lines are only kept in order; a walk
    // that overruns (which no picture the header check accepts can make)
    // sends the whole pass back to the screen.
    bool beside = threads >= 1;
    if (beside) {
        // A bitmap of up to 8 MB (about 64 megapixels) is read once and
        // drawn from memory; a larger one is read window by window.
        std::vector<uint8_t> bytes;
        bitmap_image image{nullptr, 0};
        const bitmap_image* in_memory = nullptr;
        if (bp.size() <= uint64_t{8} << 20) {
            bytes.resize(static_cast<size_t>(bp.size()));
            if (bp.seek(0) && bp.read(bytes.data(), bytes.size()) == bytes.size() && !bp.error()) {
                image = {bytes.data(), bytes.size()};
                in_memory = &image;
            } else {
                bytes = {};
            }
        }
        auto run = [&](auto filter) {
            if (threads == 1)
                return in_memory ? run_alone(s, g, *in_memory, wins, out, filter)
                                 : run_alone(s, g, bp, wins, out, filter);
            return run_beside(s, g, bitmap, in_memory, wins, threads, out, filter);
        };
        w.put('U');
        w.put('\n');
        if (s.edge())
            beside = run(outline);
        else
            beside = run(plain);
        if (beside && s.hatched()) {
            w.put('Q');
            w.put('\n');
            beside = run(hatching);
        }
        if (!beside) {
            w.close();
            if (!work.create(w, strokes)) out.failed();
        }
    }
    pen_state end_pen = 0;  // every window leaves the pen up
    if (!beside) {
        tracer<plat::text_writer> t(s, g, w, bgi::screen.px, true);
        t.UD = 1;
        if (t.UD == 1) t.pen('U', 0);
        if (s.edge())
            run_on_screen(t, bp, wins, out, checked(outline));
        else
            run_on_screen(t, bp, wins, out, plain);
        if (s.hatched()) {
            bp.seek(0);
            w.put('Q');
            w.put('\n');
            if (t.UD == 1) t.pen('U', 0);
            run_on_screen(t, bp, wins, out, checked(hatching));
        }
        end_pen = t.UD;
    }

    bgi::closegraph();
    bp.close();
    if (!w.close()) out.failed();
    work.remove(bitmap);
    return end_pen;
}

unsigned trace_threads() {
    // Up to 16: each worker has a raster and its windows' lines in flight,
    // and peak memory stays under 32 MB on any machine.
    unsigned cores = std::thread::hardware_concurrency();
    cores = std::clamp(cores, 1u, 16u);
    // (0 would be the screen itself.)
    if (const char* v = std::getenv("PIXMILL_THREADS")) {
        char* end;
        long n = std::strtol(v, &end, 10);
        if (end != v && *end == 0 && n >= 1) return static_cast<unsigned>(std::min<long>(n, cores));
    }
    return cores;
}

}  // namespace pixmill
