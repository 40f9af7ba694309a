// The one-line insert-mode editor of the parameter dialogue.
#include <cstring>

#include "boardmill/board.h"
#include "platform/console.h"

namespace boardmill {

namespace {

void beep() {
    plat::sound(100);
    plat::delay(5);
    plat::nosound();
}

}  // namespace

// Edits one answer in buff (capacity num, terminator included). The row is
// the one read before each key: a long answer may run past column 80, and
// the cursor must then stay on its row rather than follow the wrapped text.
void charin(char* buff, int32_t num) {
    int32_t start = 0, end = 0, cur = 0;
    buff[0] = 0;
    for (;;) {
        plat::rccoord pos = plat::_gettextposition();
        int row = pos.row, x = pos.col;
        int c = plat::getch();
        if (c == 13) {
            // Keys typed ahead belong to no field.
            while (plat::kbhit()) plat::getch();
            buff[end] = 0;
            return;
        }
        if (c == 8) {
            if (cur == start) {
                beep();
                continue;
            }
            --cur;
            --end;
            std::memmove(buff + cur, buff + cur + 1, static_cast<size_t>(end - cur + 1));
            plat::_settextposition(row, x - 1);
            plat::cprintf("%s ", buff + cur);
            plat::_settextposition(row, x - 1);
            continue;
        }
        if (c == 0) {
            int k = plat::getch();
            if (k == 75) {
                if (cur == start) {
                    beep();
                } else {
                    --cur;
                    plat::_settextposition(row, x - 1);
                }
            } else if (k == 77) {
                if (cur == end) {
                    beep();
                } else {
                    ++cur;
                    plat::_settextposition(row, x + 1);
                }
            } else if (k == 83) {
                if (cur == end) {
                    beep();
                } else {
                    --end;
                    std::memmove(buff + cur, buff + cur + 1, static_cast<size_t>(end - cur + 1));
                    plat::cprintf("%s ", buff + cur);
                    plat::_settextposition(row, x);
                }
            } else {
                beep();
            }
            continue;
        }
        if (end - start >= num - 1) {
            beep();
            continue;
        }
        std::memmove(buff + cur + 1, buff + cur, static_cast<size_t>(end - cur + 1));
        buff[cur] = static_cast<char>(c);
        ++end;
        plat::cprintf("%s ", buff + cur);
        plat::_settextposition(row, x + 1);
        ++cur;
    }
}

}  // namespace boardmill
