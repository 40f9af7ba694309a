// boardmill's failure messages, each with the exit status it ends the run
// with, and the one way a run ends on one.
#pragma once

#include <string>

namespace boardmill {

struct failure {
    const char* text;
    int status;
};

namespace msg {
inline constexpr failure no_file{"\r\nA file nem megnyithato!\r\n", 1};
inline constexpr failure no_memory{"\r\nNincs eleg memoria!\r\n", 2};
inline constexpr failure no_target{"\r\nA cel file nem megnyithato!\r\n", 3};
inline constexpr failure no_drawing{"\r\nA file nem tartalmaz rajzot!\r\n", 1};
inline constexpr failure too_large{"\r\nTul nagy koordinata!\r\n", 5};
// A file that was made but could not be written (a full disk, a size limit).
inline constexpr failure not_written{"\r\nA cel file nem irhato!\r\n", 3};
// Not a failure: the dialogue asks again.
inline constexpr const char* bad_param = "\r\nHibas parameter!";
}  // namespace msg

// Prints the message on the console and ends the run with its status.
[[noreturn]] void fail(const failure& f);

// not_written, with "boardmill: cannot write NAME: REASON" on standard error
// (err is the errno of the failure).
[[noreturn]] void fail_writing(const char* name, int err);

// A refused run: "boardmill: TEXT" on standard error, status 1, nothing on
// standard output.
[[noreturn]] void refuse(const std::string& text);

}  // namespace boardmill
