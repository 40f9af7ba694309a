// pixmill's program flow: the source picture, the settings, then the six
// passes from the picture to the milling program, each handed the settings
// and geometry it reads and the files it reads and writes.
#include "pixmill/main.h"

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
#include "platform/console.h"
#include "platform/dosfile.h"

namespace pixmill {

int main() {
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
    plat::print("\nPicture sizes X=%u Y=%u\n", unsigned{header->width}, unsigned{header->height});

    job_state job;
    job.set = confin();
    job.geo = bmp2file(source, *header, job.set, files::bitmap);
    source.close();
    const viewer_files viewers{files::bitmap, files::steps, files::screen};
    debug_after(1, job.geo, viewers);
    pen_state pen = trace(job.set, job.geo, files::bitmap, files::traced);
    pen = optx(files::traced, files::columns, pen);
    pen = opty(files::columns, files::rows, pen);
    pen = optb(files::rows, files::steps, pen);
    debug_after(5, job.geo, viewers);
    return ggen(job.set, job.geo, {files::steps, files::program_temp, files::program}, pen);
}

}  // namespace pixmill
