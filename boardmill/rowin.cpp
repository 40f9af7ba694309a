// Line readers of the plot files and of the milling programs. Both take at
// most 79 characters a line; the rest of a longer line comes as the next.
#include "boardmill/board.h"

namespace boardmill {

// A plot line. CR and LF both end it, so plot files with either line end
// read alike; other control bytes are dropped. The plot terminator ";" at
// the end of a line is removed.
int32_t rowin(char* buff, plat::raw_reader& fp) {
    int i = 0;
    while (i < 79) {
        int c = fp.get();
        if (c < 0) {
            buff[i] = 0;
            return -1;
        }
        if (c == '\r' || c == '\n') {
            buff[i] = 0;
            if (i > 0 && buff[i - 1] == ';') buff[i - 1] = 0;
            return 0;
        }
        if (c < 32) continue;
        buff[i++] = static_cast<char>(c);
    }
    buff[79] = 0;
    return 0;
}

// A program line: CR ends it, LF and other control bytes are dropped, and
// the line is kept whole.
int32_t rowin2(char* buff, plat::raw_reader& fp) {
    int i = 0;
    while (i < 79) {
        int c = fp.get();
        if (c < 0) {
            buff[i] = 0;
            return -1;
        }
        if (c == '\r') {
            buff[i] = 0;
            return 0;
        }
        if (c < 0x20) continue;
        buff[i++] = static_cast<char>(c);
    }
    buff[79] = 0;
    return 0;
}

}  // namespace boardmill
