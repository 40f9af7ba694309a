// Passes 3 to 5: the pen-down paths of the stroke file are shortened.
#include "pixmill/optimize.h"

#include "pixmill/messages.h"
#include "pixmill/strokes.h"
#include "platform/console.h"

namespace pixmill {

namespace {

[[noreturn]] void stroke_file_failed(working_files& work, stroke_reader& r, plat::text_writer& w, const char* out) {
    r.close();
    w.close();
    work.remove(out);
    fail(msg::temp_open);
}

template <template <class> class Stage>
pen_state optimise(working_files& work, const char* message, const char* in, const char* out, pen_state pen) {
    announce(message);
    plat::text_writer w;
    stroke_reader rd(pen);
    if (!rd.open(in) || !work.create(w, out)) stroke_file_failed(work, rd, w, out);
    text_sink sink{w};
    Stage<text_sink> stage{sink, pen};
    feed(rd, stage);
    bool read_ok = !rd.error();
    rd.close();
    if (!w.close() || !read_ok) stroke_file_failed(work, rd, w, out);
    work.remove(in);
    return rd.pen();
}

}  // namespace

pen_state optx(working_files& work, const char* in, const char* out, pen_state pen) {
    return optimise<opt::columns>(work, "Pass 3\n", in, out, pen);
}
pen_state opty(working_files& work, const char* in, const char* out, pen_state pen) {
    return optimise<opt::rows>(work, "Pass 4\n", in, out, pen);
}
pen_state optb(working_files& work, const char* in, const char* out, pen_state pen) {
    return optimise<opt::steps>(work, "Pass 5\n", in, out, pen);
}

}  // namespace pixmill
