#include "platform/lineedit.h"

#include <cstring>

#include "platform/console.h"
#include "platform/keys.h"

namespace plat {

namespace {

void refuse(const line_style& style) {
    if (style.refuse == line_style::bell_char) {
        out("\a");
    } else {
        sound(100);
        delay(5);
        nosound();
    }
}

}  // namespace

void edit_line(char* buff, int num, const line_style& style) {
    int start = 0, end = 0, cur = 0;  // indices into buff; the zero stands at end
    buff[0] = 0;
    for (;;) {
        // Re-read before every key: the caller may have moved the cursor, and
        // at column 80 the model keeps the row rather than follow the text.
        int x = wherex(), y = wherey();
        int c = getch();
        if (c == 13) {
            // Keys typed ahead belong to no question.
            while (kbhit()) getch();
            buff[end] = 0;
            return;
        }
        if (c == 8) {
            if (cur == start) {
                refuse(style);
                continue;
            }
            --cur;
            --end;
            std::memmove(buff + cur, buff + cur + 1, static_cast<size_t>(end - cur + 1));
            gotoxy(x - 1, y);
            cprintf("%s ", buff + cur);
            gotoxy(x - 1, y);
            continue;
        }
        if (c == 0) {
            int k = getch();
            if (k == key_left) {
                if (cur == start) {
                    refuse(style);
                } else {
                    --cur;
                    gotoxy(x - 1, y);
                }
            } else if (k == key_right) {
                if (cur == end) {
                    refuse(style);
                } else {
                    ++cur;
                    gotoxy(x + 1, y);
                }
            } else if (k == key_delete) {
                if (cur == end) {
                    refuse(style);
                } else {
                    --end;
                    std::memmove(buff + cur, buff + cur + 1, static_cast<size_t>(end - cur + 1));
                    cprintf("%s ", buff + cur);
                    gotoxy(x, y);
                }
            } else {
                refuse(style);
            }
            continue;
        }
        if (end - start >= num - 1) {
            refuse(style);
            continue;
        }
        std::memmove(buff + cur + 1, buff + cur, static_cast<size_t>(end - cur + 1));
        buff[cur] = static_cast<char>(c);
        ++end;
        cprintf(style.blank_after_insert ? "%s " : "%s", buff + cur);
        gotoxy(x + 1, y);
        ++cur;
    }
}

}  // namespace plat
