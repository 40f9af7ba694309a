// cncjob's readers of board files on arbitrary bytes: the layer a file is
// taken for, and an outline read, offset and written as a cut-out program,
// or refused with a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cncjob/error.h"
#include "cncjob/layers.h"
#include "cncjob/outline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string how;
    cncjob::classify("board-Edge_Cuts.gm1", text, how);
    try {
        int open = 0;
        std::vector<cncjob::loop> loops = cncjob::read_outline("in", text, open);
        std::vector<std::string> notes;
        cncjob::cutout_settings s;
        std::vector<cncjob::cut_path> paths = cncjob::cutout_paths(loops, s, notes);
        cncjob::cutout_program(paths, s, {});
    } catch (const cncjob::job_error&) {
    }
    return 0;
}
