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

void put_xy(plat::raw_writer& w, const char* word, const rec& p) {
    w.write(word);
    w.write(" X");
    w.put_dec_signed(p.x);
    w.write(" Y");
    w.put_dec_signed(p.y);
    w.write("\r\n");
}

}  // namespace

// Of each group of four points only the third and fourth are holes; the
// tool starts counted as down, so a first hole gets no plunge lines.
void plt2g(const files::program& names, const std::vector<rec>& ptr, int32_t rnum, int32_t dep) {
    plat::raw_writer w;
    // A program name that cannot be written is removed, as when the
    // program itself was opened here.
    if (!files::writable_target(names.name)) fail_target(w, names.name);
    const char* fname = names.raw;
    if (!w.create_new(fname)) fail_target(w, fname);
    int32_t omod = 1;
    w.write("G29\r\n");
    int64_t used = static_cast<int64_t>(rnum) - 1;
    if (used > static_cast<int64_t>(ptr.size())) used = static_cast<int64_t>(ptr.size());
    for (int64_t t = 0; t < used; ++t) {
        if (t % 4 != 2 && t % 4 != 3) continue;
        const rec& p = ptr[static_cast<size_t>(t)];
        if (p.mod == 0) {
            if (omod != 0) {
                w.write("G00 Z200\r\nG00 Z200\r\n");
                omod = 0;
            }
            put_xy(w, "G00", p);
        } else {
            if (omod == 0) {
                w.write("G00 Z0\r\nG01 Z-");
                w.put_dec_signed(dep);
                w.write("\r\n");
                omod = 1;
            }
            put_xy(w, "G01", p);
        }
    }
    if (!w.close()) {
        plat::remove_file(fname);
        fail_writing(fname, w.error_code());
    }
}

}  // namespace boardmill
