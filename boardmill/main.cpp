// The board job: the parameter dialogue, then the top, bottom and drill
// layers in turn, all three programs put on the top program's centre.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "boardmill/board.h"
#include "platform/console.h"
#include "platform/numtext.h"

namespace boardmill {

board_state bs;
void reset_board() { bs = board_state{}; }

namespace {

[[noreturn]] void fail(const char* m, int status) {
    plat::out(m);
    plat::quit(status);
}

// Seven prompts of 20 characters, each padded to 35 bytes with zeros.
constexpr int nprompts = 7;
constexpr char prompts[nprompts][35] = {
    "A Top file neve:    ", "A Bottom file neve: ", "A Drill file neve:  ", "Fogasmelyseg:       ",
    "Furatmelyseg:       ", "Toll vastagsag:     ", "Nagyitasi arany:    ",
};

// "%f" on decimal text only: no hexadecimal, no inf or nan, so that a typed
// "0x10" or "nan" cannot slip a value past the range check. Returns false
// when the text starts with no number.
bool scan_decimal(const char* s, float& v) {
    const char* b;
    const char* e = plat::decimal_number(s, &b);
    if (!e) return false;
    // Only the matched text goes to the conversion, which rounds once.
    v = std::strtof(std::string(b, e).c_str(), nullptr);
    return true;
}

}  // namespace

void nextrow(int32_t col) {
    plat::rccoord pos = plat::_gettextposition();
    int row = pos.row + 1;
    if (row > 25) {
        plat::out("\r\n");
        row = 25;
    }
    plat::_settextposition(row, col);
}

void datain() {
    char table[nprompts][35];
    std::memcpy(table, prompts, sizeof table);
    char scratch[10] = {};
    int32_t slot[3] = {0, 0, 0};
    for (int t = 0; t < nprompts; ++t) {
        bool error;
        do {
            error = false;
            plat::cprintf("%s", table[t]);
            plat::rccoord pos = plat::_gettextposition();
            plat::_settextposition(pos.row, 21);
            switch (t) {
            case 0: charin(bs.fname, 64); break;
            case 1: charin(bs.fname5, 64); break;
            case 2: charin(bs.fname3, 64); break;
            default: charin(scratch, 9); break;
            }
            if (t >= 3 && t <= 5) {
                // At most 8 characters: every "%i" value fits in 32 bits.
                int v;
                if (std::sscanf(scratch, "%i", &v) == 1) slot[t - 3] = v;
            } else if (t == 6) {
                float v;
                if (scan_decimal(scratch, v)) bs.rate = v;
            }
            switch (t) {
            case 3: error = slot[0] < 0 || slot[0] > 100; break;
            case 4: error = slot[1] < 0 || slot[1] > 1000; break;
            case 5: error = slot[2] < 1 || slot[2] > 100; break;
            case 6: error = !(bs.rate >= -10.0f && bs.rate <= 10.0f); break;
            default: break;
            }
            if (error) plat::out(msg::bad_param);
            nextrow(1);
        } while (error);
    }
    bs.cut = slot[0];
    bs.dep = slot[1];
    bs.penw = slot[2];
}

namespace {

// The first number at p as the C library reads a long with base prefixes,
// saturating at the 64-bit limits; false when none starts there.
bool scan_long(const char*& p, int64_t& v) {
    char* end = nullptr;
    long long r = std::strtoll(p, &end, 0);
    if (end == p) return false;
    p = end;
    v = r;
    return true;
}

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
            if (scan_long(p, v)) {
                *x = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
                if (*p == ',') {
                    ++p;
                    if (scan_long(p, v)) *y = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
                }
            }
        }
        return 0;
    }
}

void makespc(plat::raw_reader& po, std::vector<rec>& ptr, int32_t& flen, int32_t& memlen) {
    if (!po.is_open()) fail(msg::no_file, 1);
    uint64_t len = po.size();
    po.seek(0);
    constexpr uint64_t reclen = 10;
    uint64_t bytes = len / reclen * 9;
    if (bytes == 0) fail(msg::no_memory, 2);
    // The array grows past this first guess when the file needs it.
    try {
        ptr.clear();
        ptr.reserve(static_cast<size_t>(bytes / sizeof(rec)));
    } catch (const std::exception&) {
        fail(msg::no_memory, 2);
    }
    constexpr uint64_t top = std::numeric_limits<int32_t>::max();
    flen = static_cast<int32_t>(len < top ? len : top);
    memlen = static_cast<int32_t>(bytes < top ? bytes : top);
}

namespace {

// One layer's open plot file and point array, both released with it.
struct layer {
    plat::raw_reader po;
    std::vector<rec> ptr;
    int32_t flen = 0, memlen = 0;
    int32_t rnum = 0;
};

void load(layer& l, const char* name) {
    // Only a regular file is opened: a named pipe would keep the open
    // waiting for a writer. Anything else is reported as not opened.
    if (plat::readable_file(name)) l.po.open(name);
    makespc(l.po, l.ptr, l.flen, l.memlen);
    l.rnum = upload(l.ptr, l.po);
}

// (o - oo) - (d - oo), the top program's centre o in the pixels of an image
// whose offset is d; computed exactly, and the too-large ending when the
// result leaves 32 bits.
int32_t rebase(int32_t o, int32_t d, int32_t oo) {
    int64_t r = (static_cast<int64_t>(o) - oo) - (static_cast<int64_t>(d) - oo);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        fail(msg::too_large, 5);
    return static_cast<int32_t>(r);
}

}  // namespace

int main() {
    datain();

    int32_t xdif = 0, ydif = 0, ooxd = 0, ooyd = 0, oxdif = 0, oydif = 0;
    {
        layer top;
        load(top, bs.fname);
        screen scr = srcbord(top.rnum, top.ptr, &xdif, &ydif);
        ooxd = xdif;
        ooyd = ydif;
        mkimg(top.ptr, scr, top.rnum, bs.penw);
        makeedge();
        concat("result.bmp", "result2.bmp", "result3.bmp");
        trace(bs.cut, bs.fname2);
        center(bs.fname2, &xdif, &ydif, bs.cut, 0);
        oxdif = xdif;
        oydif = ydif;
    }
    {
        layer bottom;
        load(bottom, bs.fname5);
        screen scr = srcbord(bottom.rnum, bottom.ptr, &xdif, &ydif);
        // Checked before anything of this layer is written, so that a
        // failure leaves the top program and the images as they are.
        xdif = rebase(oxdif, xdif, ooxd);
        ydif = rebase(oydif, ydif, ooyd);
        mkimg(bottom.ptr, scr, bottom.rnum, bs.penw);
        makeedge();
        concat("result.bmp", "result2.bmp", "result3.bmp");
        trace(bs.cut, bs.fname6);
        center(bs.fname6, &xdif, &ydif, bs.cut, 2);
    }
    {
        layer drill;
        load(drill, bs.fname3);
        plt2g(bs.fname4, drill.ptr, drill.rnum, bs.dep);
        center(bs.fname4, &oxdif, &oydif, bs.cut, 1);
    }
    return 0;
}

}  // namespace boardmill
