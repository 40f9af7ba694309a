// Pass 1: the plot file's moves into the plot point array.
#include <exception>
#include <limits>

#include "boardmill/board.h"
#include "platform/console.h"

namespace boardmill {

namespace {

[[noreturn]] void fail(const char* m, int status) {
    plat::out(m);
    plat::quit(status);
}

}  // namespace

// Stores every move and, at the end, a closing record; returns the number
// of moves. ESC stops the loading early with what has been read.
int32_t upload(std::vector<rec>& ptr, plat::raw_reader& po) {
    plat::out("\r\npass 1 ..");
    int32_t mod = 0, x = 0, y = 0;  // a first move without coordinates is at 0, 0
    int32_t count = 0;
    int key = 0;
    int32_t r;
    do {
        r = values(&mod, &x, &y, po);
        rec p{x, y, mod};
        if (static_cast<size_t>(count) < ptr.size()) {
            ptr[static_cast<size_t>(count)] = p;
        } else {
            try {
                ptr.push_back(p);
            } catch (const std::exception&) {
                fail(msg::no_memory, 2);
            }
        }
        // A waiting key is looked for every 1024 moves: on a terminal each
        // look is a system call, and the operator cannot tell the difference.
        if (count % 1024 == 0 && plat::kbhit()) key = plat::getch();
        if (key == 27) break;
        if (count == std::numeric_limits<int32_t>::max()) fail(msg::no_memory, 2);
        ++count;
    } while (r == 0);
    // A read failure is not the end of the plot.
    if (po.error()) fail(msg::no_file, 1);
    return count - 1;
}

}  // namespace boardmill
