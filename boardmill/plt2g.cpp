// The raw drilling program, straight from the drill layer's plot points.
#include "boardmill/plt2g.h"

#include "boardmill/center.h"
#include "boardmill/messages.h"
#include "platform/console.h"

namespace boardmill {

namespace {

[[noreturn]] void fail_target(plat::raw_writer& w, const char* name) {
    w.close();
    plat::remove_file(name);
    fail(msg::no_target);
}

}  // namespace

// Of each group of four points only the third and fourth are holes; the
// tool starts counted as down, so a first hole gets no plunge lines.
void plt2g(const files::program& names, const std::vector<rec>& ptr, int32_t rnum, int32_t dep, raw_program* keep) {
    raw_program local;
    raw_program& out = keep ? *keep : local;
    plat::raw_writer& w = out.w;
    // A program name that cannot be written is removed, as when the
    // program itself was opened here.
    if (!files::writable_target(names.name)) fail_target(w, names.name);
    const char* fname = names.raw;
    if (!w.create_new(fname)) fail_target(w, fname);
    int32_t omod = 1;
    out.put(raw_program::start);
    int64_t used = static_cast<int64_t>(rnum) - 1;
    if (used > static_cast<int64_t>(ptr.size())) used = static_cast<int64_t>(ptr.size());
    for (int64_t t = 0; t < used; ++t) {
        if (t % 4 != 2 && t % 4 != 3) continue;
        const rec& p = ptr[static_cast<size_t>(t)];
        if (p.mod == 0) {
            if (omod != 0) {
                out.put(raw_program::lift);
                out.put(raw_program::lift);
                omod = 0;
            }
            out.put(raw_program::rapid, p.x, p.y);
        } else {
            if (omod == 0) {
                out.put(raw_program::lower);
                out.put(raw_program::plunge, dep);
                omod = 1;
            }
            out.put(raw_program::feed, p.x, p.y);
        }
    }
    if (!w.close()) {
        plat::remove_file(fname);
        fail_writing(fname, w.error_code());
    }
}

}  // namespace boardmill
