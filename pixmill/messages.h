// pixmill's failure messages, as the program prints them, each with the
// exit status it ends the run with.
#pragma once

#include <string>

namespace pixmill {

struct message {
    const char* text;
    int status;
};

namespace msg {
inline constexpr message missing_source{"Missing source file !\a\n", 1};
inline constexpr message unsupported{
    "Unsupported picture: a one-bit uncompressed bottom-up BMP is required !\a\n", 1};
inline constexpr message temp_open{"\nUnsuccesful temporary file open\n\a", 1};
// Printed when a walk overruns; the run ends at the next pixel read, whose
// failure gives the status.
inline constexpr message overrun{"\a\nOverrun error! Try to reduce the size of window!\n", 255};
inline constexpr message out_of_range{
    "\nCoordinate out of range: the engraving exceeds 0..65535 units !\a\n", 1};
}  // namespace msg

// Prints the message and ends the run with its status.
[[noreturn]] void fail(const message& m);

// A pass's "Pass n" line, shown at once, so that whoever watches the run
// sees where it is.
void announce(const char* line);

// A run refused before it starts its work: "pixmill: <why>" on standard
// error (standard output carries only what the program prints), status 1.
[[noreturn]] void refuse(const std::string& why);

}  // namespace pixmill
