// The plot reader: plot lines, the pen moves on them, and pass 1, which
// loads a layer's moves into its point array.
#include "boardmill/plot.h"

#include <cstring>
#include <exception>
#include <limits>

#include "boardmill/messages.h"
#include "platform/console.h"
#include "platform/scan.h"

namespace boardmill {

int32_t read_line(char* buff, plat::raw_reader& fp, bool plot) {
    int i = 0;
    while (i < 79) {
        int c = fp.get();
        if (c < 0) {
            buff[i] = 0;
            return -1;
        }
        if (c == '\r' || (plot && c == '\n')) {
            buff[i] = 0;
            if (plot && i > 0 && buff[i - 1] == ';') buff[i - 1] = 0;
            return 0;
        }
        if (c < 32) continue;
        buff[i++] = static_cast<char>(c);
    }
    buff[79] = 0;
    return 0;
}

// CR and LF both end a line, so plot files with either line end read alike;
// other control bytes are dropped. The plot terminator ";" at the end of a
// line is removed.
int32_t rowin(char* buff, plat::raw_reader& fp) { return read_line(buff, fp, true); }

namespace {

bool same_letter(char c, char upper) { return c == upper || c == upper - 'A' + 'a'; }

}  // namespace

int32_t values(int32_t* mod, int32_t* x, int32_t* y, plat::raw_reader& po) {
    char buff[80];
    for (;;) {
        if (rowin(buff, po) == -1) return 1;
        *mod = 2;
        if (same_letter(buff[0], 'P') && same_letter(buff[1], 'U')) *mod = 0;
        if (same_letter(buff[0], 'P') && same_letter(buff[1], 'D')) *mod = 1;
        if (*mod == 2) continue;
        if (std::strlen(buff) >= 6) {
            const char* p = buff + 5;
            int64_t v;
            // The plot format's long is 32 bits: wider values wrap.
            if (plat::scan_long(p, v)) {
                *x = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
                if (*p == ',') {
                    ++p;
                    if (plat::scan_long(p, v)) *y = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
                }
            }
        }
        return 0;
    }
}

const plat::message* prepare(plat::raw_reader& po, std::vector<rec>& ptr, int32_t& flen, int32_t& memlen) {
    if (!po.is_open()) return &msg::no_file;
    uint64_t len = po.size();
    po.seek(0);
    constexpr uint64_t reclen = 10;
    uint64_t bytes = len / reclen * 9;
    if (bytes == 0) return &msg::no_memory;
    // The array grows past this first guess when the file needs it.
    try {
        ptr.clear();
        ptr.reserve(static_cast<size_t>(bytes / sizeof(rec)));
    } catch (const std::exception&) {
        return &msg::no_memory;
    }
    constexpr uint64_t top = std::numeric_limits<int32_t>::max();
    flen = static_cast<int32_t>(len < top ? len : top);
    memlen = static_cast<int32_t>(bytes < top ? bytes : top);
    return nullptr;
}

void makespc(plat::raw_reader& po, std::vector<rec>& ptr, int32_t& flen, int32_t& memlen) {
    if (const plat::message* f = prepare(po, ptr, flen, memlen)) fail(*f);
}

// Stores every move and, at the end, a closing record.
const plat::message* read_moves(std::vector<rec>& ptr, plat::raw_reader& po, bool keys, int32_t& rnum) {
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
                return &msg::no_memory;
            }
        }
        // A waiting key is looked for every 1024 moves: on a terminal each
        // look is a system call, and the operator cannot tell the difference.
        if (keys && count % 1024 == 0 && plat::kbhit()) key = plat::getch();
        if (key == 27) break;
        if (count == std::numeric_limits<int32_t>::max()) return &msg::no_memory;
        ++count;
    } while (r == 0);
    // A read failure is not the end of the plot.
    if (po.error()) return &msg::no_file;
    rnum = count - 1;
    return nullptr;
}

int32_t upload(std::vector<rec>& ptr, plat::raw_reader& po) {
    plat::out("\r\npass 1 ..");
    int32_t rnum = 0;
    if (const plat::message* f = read_moves(ptr, po, true, rnum)) fail(*f);
    return rnum;
}

void open_plot(layer& l, const char* name) {
    // Only a regular file is opened: a named pipe would keep the open
    // waiting for a writer. Anything else is reported as not opened.
    if (plat::readable_file(name)) l.po.open(name);
}

void load(layer& l, const char* name) {
    open_plot(l, name);
    makespc(l.po, l.ptr, l.flen, l.memlen);
    l.rnum = upload(l.ptr, l.po);
}

}  // namespace boardmill
