// The one-line insert-mode editor of the programs' dialogues: typed codes
// are inserted at the cursor; Left, Right, Backspace and Delete edit; Enter
// ends the line. Every other code is a character (Tab, ESC, codes >= 128);
// a special key other than the four is refused.
#pragma once

namespace plat {

// What the two dialogues do differently.
struct line_style {
    enum refusal {
        bell_char,  // "\a" on standard output
        speaker,    // a short sound on the loudspeaker, nothing on standard output
    };
    refusal refuse;
    // An insert echoes a blank after the rest of the text (harmless on the
    // screen, it only clears a cell that is blank already).
    bool blank_after_insert;
};

// Reads one line into buff (capacity num, terminator included: at most
// num - 1 characters; none when num < 2). The line is edited in place on
// the console row and from the column the cursor stands at before each key,
// so the editor follows wherever the caller left the cursor, and a text
// held at column 80 keeps its row. Keys typed ahead of Enter are discarded
// with it. At the end of keyboard input the console quits with status 4.
void edit_line(char* buff, int num, const line_style& style);

}  // namespace plat
