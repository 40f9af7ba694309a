// pixmill's program flow: the source picture, the settings, then the six
// passes from the picture to the milling program, each handed the settings
// and geometry it reads and the files it reads and writes.
#include "pixmill/main.h"

#include <string>

#include "pixmill/bmp2file.h"
#include "pixmill/charin.h"
#include "pixmill/files.h"
#include "pixmill/ggen2.h"
#include "pixmill/job.h"
#include "pixmill/mdebug.h"
#include "pixmill/messages.h"
#include "pixmill/optimize.h"
#include "pixmill/picture.h"
#include "pixmill/vtrace.h"
#include "pixmill/working.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/fileid.h"

namespace pixmill {

namespace {

// The first of the run's files that is the same file as the source, or
// null: the run would destroy its own input.
const char* written_as(const char* source) {
    for (const char* f : files::all)
        if (plat::same_file(source, f)) return f;
    return nullptr;
}

}  // namespace

int main() {
    // Before anything is shown: a second run in the same folder would mix
    // its working files with this one's.
    plat::folder_lock lock;
    if (lock.result() == plat::folder_lock::state::busy) refuse(msg::busy);
    char name[39];
    plat::out("\nSource file:");
    charin(name, 39);
    plat::raw_reader source;
    // A name that is no regular file (a named pipe would keep the open
    // waiting) is a missing source.
    if (!plat::readable_file(name) || !source.open(name)) fail(msg::missing_source);
    auto header = read_header(source);
    if (!header) {
        source.close();
        fail(msg::unsupported);
    }
    if (const char* other = written_as(name))
        refuse(msg::same_file, {name, other});
    plat::print("\nPicture sizes X=%u Y=%u\n", unsigned{header->width}, unsigned{header->height});

    job_state job;
    working_files work;  // removes what a failed run leaves of them
    job.set = confin();
    job.geo = bmp2file(source, *header, job.set, work, files::bitmap);
    source.close();
    const viewer_files viewers{files::bitmap, files::steps, files::screen};
    debug_after(1, job.geo, viewers);
    // Windows are traced beside the screen only when nothing watches it:
    // the terminal view draws the screen as pass 2 works, and the stroke
    // viewer shows first the screen pass 2 left.
    const unsigned threads = plat::stdout_is_terminal() || debug_wanted(5) ? 0 : trace_threads();
    pen_state pen = trace(job.set, job.geo, work, files::bitmap, files::traced, threads);
    if (!debug_wanted(5))
        return optimise_and_program(job.set, job.geo, work,
                                    {files::traced, files::columns, files::rows, files::steps, files::program_temp,
                                     files::program},
                                    pen);
    pen = optx(work, files::traced, files::columns, pen);
    pen = opty(work, files::columns, files::rows, pen);
    pen = optb(work, files::rows, files::steps, pen);
    debug_after(5, job.geo, viewers);
    return ggen(job.set, job.geo, work, {files::steps, files::program_temp, files::program}, pen);
}

}  // namespace pixmill
