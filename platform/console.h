// The DOS text console of the three programs, on a Linux terminal or a pipe.
//
// Every byte a program prints goes through a model of the 80 x 25 text screen
// (cursor column and row counted from 1), so that the cursor queries answer
// as DOS did. Standard output carries exactly the bytes the programs print to
// it; console output (cprintf, cursor moves) is only shown, as ANSI
// sequences, when standard output is a terminal.
//
// When standard input and output are both terminals, the terminal shows the
// model itself: the cells that changed are drawn at explicit positions, each
// byte as one cell (code page 437 glyphs in UTF-8), within the top-left 80 x
// 25 cells of a larger terminal or clipped on a smaller one (said once at
// init). A resize, and a continue after Ctrl-Z, draw it afresh; sound() is
// the terminal's bell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Thrown by quit(): the entry point catches it and returns the status, so
// that open streams are flushed and closed on the way out.
struct exit_request {
    int status;
};

// Called once by each program's entry point. `name` is used in the
// keyboard-ended message. Sets up the terminal when both standard input and
// standard output are terminals.
void init(const char* name);

// Ends the run with `status`: flushes standard output and restores the
// terminal. Throws exit_request.
[[noreturn]] void quit(int status);

// Flushes standard output and restores the terminal mode; called by the
// entry points after the run (also after quit).
void shutdown();

// Runs `body` as the program: init, the body, shutdown; quit's status or the
// body's result is returned.
int run_program(const char* name, int (*body)());

// --- standard output (through the screen model) ---
void out(std::string_view s);
int print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void flush();

// --- console output at the cursor (shown on a terminal only) ---
int cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Cursor, pixmill style: column x and row y from 1.
int wherex();
int wherey();
void gotoxy(int x, int y);

// Cursor, boardmill style.
struct rccoord {
    int row;
    int col;
};
rccoord _gettextposition();
void _settextposition(int row, int col);

// --- keys ---
// One key code 0..255 without echo; a special key arrives as 0 followed by
// its scan code. At the end of input: "<name>: keyboard input ended\n" on
// standard error and quit(4).
int getch();
// Is a key waiting? Never true when standard input is not a terminal.
bool kbhit();

// --- loudspeaker ---
// A sound-nosound pair rings the terminal bell once; nothing on a pipe.
void sound(unsigned hz);
void delay(unsigned ms);
void nosound();

// True when standard output is a terminal (the graphics view draws there).
bool stdout_is_terminal();
// Writes raw bytes to the terminal, bypassing the screen model (graphics
// view). Does nothing unless standard output is a terminal.
void terminal_write(std::string_view s);

// --- scripted console for tests ---
// Replaces the keyboard by `keys` (decoded as standard input would be) and
// captures standard output. With `typed_ahead`, kbhit() is true while
// scripted keys remain, as when a person types ahead.
void fake_console(std::string keys, bool typed_ahead = false);
// Everything printed to standard output since fake_console().
const std::string& fake_stdout();
// The text of screen row `row` (1..25) of the model, trailing blanks cut.
std::string screen_row(int row);

}  // namespace plat
