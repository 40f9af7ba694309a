// The parameter dialogue of a board job.
#include "boardmill/dialogue.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "boardmill/messages.h"
#include "platform/console.h"
#include "platform/numtext.h"
#include "platform/scan.h"

namespace boardmill {

namespace {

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

void datain(settings& s) {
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
            case 0: charin(s.top_plot, 64); break;
            case 1: charin(s.bottom_plot, 64); break;
            case 2: charin(s.drill_plot, 64); break;
            default: charin(scratch, 9); break;
            }
            if (t >= 3 && t <= 5) {
                // "%i": at most 8 characters, so every value fits in 32 bits.
                const char* p = scratch;
                int64_t v;
                if (plat::scan_long(p, v)) slot[t - 3] = static_cast<int32_t>(v);
            } else if (t == 6) {
                float v;
                if (scan_decimal(scratch, v)) s.rate = v;
            }
            switch (t) {
            case 3: error = slot[0] < 0 || slot[0] > 100; break;
            case 4: error = slot[1] < 0 || slot[1] > 1000; break;
            case 5: error = slot[2] < 1 || slot[2] > 100; break;
            case 6: error = !(s.rate >= -10.0f && s.rate <= 10.0f); break;
            default: break;
            }
            if (error) plat::out(msg::bad_param.text);
            nextrow(1);
        } while (error);
    }
    s.cut = slot[0];
    s.depth = slot[1];
    s.pen = slot[2];
}

}  // namespace boardmill
