// milview's reading on arbitrary bytes: the shared reader, the summary and
// the spool of moves, and the SVG drawing made from the spool (with and
// without the tool's width) and the page. Every move the reader gives
// starts where the one before ended, the spool gives the same moves back,
// and the summary's figures stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "milcode/reader.h"
#include "milcode/summary.h"
#include "milview/draw.h"
#include "milview/html.h"
#include "milview/program.h"

namespace {

struct collect {
    std::vector<milcode::move> moves;
    void on_move(const milcode::move& mv) { moves.push_back(mv); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> copy(data, data + size);
    if (size == 0) return 0;
    std::FILE* f = fmemopen(copy.data(), size, "rb");
    if (!f) return 0;
    // A small size limit, so that the limit's path is taken too.
    milcode::reader rd(f, size % 3 == 0, 1 << 14);
    milcode::summary s;
    milview::spool sp;
    milview::page_moves pm;
    milview::plunge_spacing spacing;
    if (!sp.open() || !pm.open()) __builtin_trap();
    std::vector<milcode::move> read;
    milcode::position at;
    milcode::event e;
    while (rd.next(e)) {
        s.add(e);
        if (e.kind != milcode::event::move) continue;
        if (!(e.mv.from == at)) __builtin_trap();
        at = e.mv.to;
        read.push_back(e.mv);
        sp.put(e.mv);
        pm.put(e.line, e.mv);
        spacing.on_move(e.mv);
    }
    std::fclose(f);
    if (rd.end() == milcode::read_end::more) __builtin_trap();
    if (!sp.flush() || !pm.flush()) __builtin_trap();
    if (s.xmin > 0 || s.xmax < 0 || s.ymin > 0 || s.ymax < 0) __builtin_trap();
    if (s.depths.size() > milcode::summary::max_depths) __builtin_trap();
    if (s.rapid + s.feed + s.plunge != read.size()) __builtin_trap();

    collect back;
    if (!milview::replay(sp.file(), back)) __builtin_trap();
    if (back.moves.size() != read.size()) __builtin_trap();
    for (size_t i = 0; i < read.size(); ++i)
        if (!(back.moves[i].from == read[i].from) || !(back.moves[i].to == read[i].to) ||
            back.moves[i].feed != read[i].feed || back.moves[i].plunge != read[i].plunge)
            __builtin_trap();

    std::FILE* null = std::fopen("/dev/null", "wb");
    if (!null) __builtin_trap();
    milview::drawing_style style;
    if (size % 2)
        style.tool = 40;
    else
        style.plunge_width = static_cast<double>(spacing.smallest());
    if (milview::write_svg(sp.file(), s, style, "fuzz", null) != milview::draw_status::ok) __builtin_trap();
    std::string text = s.text();
    if (text.empty()) __builtin_trap();
    std::FILE* again = fmemopen(copy.data(), size, "rb");
    if (!again) __builtin_trap();
    {
        milview::page_source source;
        if (!source.open(again)) __builtin_trap();
        if (milview::write_html(pm, source, s, style, "fuzz", text, null) != milview::draw_status::ok)
            __builtin_trap();
    }
    std::fclose(again);
    std::fclose(null);
    return 0;
}
