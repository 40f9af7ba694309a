// The console line editor of pixmill's questions: insert mode,
// arrows, Backspace and Delete, on one console row.
#include <cstring>

#include "pixmill/job.h"
#include "platform/console.h"

namespace pixmill {

namespace {

void bell() { plat::out("\a"); }

}  // namespace

// Reads one line into buff (capacity num, terminator included). The cursor
// is read from the console before each key, so the edits follow wherever
// the caller left it; the text is assumed to stay on that row.
void charin(char* buff, int16_t num) {
    int start = 0, end = 0, cur = 0;  // indices into buff; the zero stands at end
    buff[0] = 0;
    for (;;) {
        int x = plat::wherex(), y = plat::wherey();
        int c = plat::getch();
        if (c == 13) {
            // Keys typed ahead belong to no question.
            while (plat::kbhit()) plat::getch();
            buff[end] = 0;
            return;
        }
        if (c == 8) {
            if (cur == start) {
                bell();
                continue;
            }
            --cur;
            --end;
            std::memmove(buff + cur, buff + cur + 1, static_cast<size_t>(end - cur + 1));
            plat::gotoxy(x - 1, y);
            plat::cprintf("%s ", buff + cur);
            plat::gotoxy(x - 1, y);
            continue;
        }
        if (c == 0) {
            int k = plat::getch();
            if (k == 75) {  // Left
                if (cur == start) {
                    bell();
                } else {
                    --cur;
                    plat::gotoxy(x - 1, y);
                }
            } else if (k == 77) {  // Right
                if (cur == end) {
                    bell();
                } else {
                    ++cur;
                    plat::gotoxy(x + 1, y);
                }
            } else if (k == 83) {  // Delete
                if (cur == end) {
                    bell();
                } else {
                    --end;
                    std::memmove(buff + cur, buff + cur + 1, static_cast<size_t>(end - cur + 1));
                    plat::cprintf("%s ", buff + cur);
                    plat::gotoxy(x, y);
                }
            } else {
                bell();
            }
            continue;
        }
        if (end - start >= num - 1) {
            bell();
            continue;
        }
        std::memmove(buff + cur + 1, buff + cur, static_cast<size_t>(end - cur + 1));
        buff[cur] = static_cast<char>(c);
        ++end;
        plat::cprintf("%s", buff + cur);
        plat::gotoxy(x + 1, y);
        ++cur;
    }
}

}  // namespace pixmill
