// The copy: the first "G00" of every line turned into "G01".
#include "feedfix/feedfix.h"

namespace feedfix {

void copy(plat::raw_reader& src, plat::raw_writer& dst) {
    // The first "G00" of a line, found byte by byte: matched holds how much
    // of it stands just before the current byte.
    int matched = 0;
    bool done = false;
    for (;;) {
        int c = src.get();
        if (c < 0 || c == 0x1A) break;
        if (c == '\r') continue;
        if (c == '\n') {
            dst.write("\r\n", 2);
            matched = 0;
            done = false;
            continue;
        }
        if (!done) {
            if (matched == 2 && c == '0') {
                c = '1';
                done = true;
                matched = 0;
            } else if (c == 'G') {
                matched = 1;
            } else if (matched == 1 && c == '0') {
                matched = 2;
            } else {
                matched = 0;
            }
        }
        dst.put(static_cast<uint8_t>(c));
    }
    // The last piece is always written as a line.
    dst.write("\r\n", 2);
}

}  // namespace feedfix
