// What pixmill tells its user when a run cannot go on, each message with
// the exit status it ends the run with.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/message.h"

namespace pixmill {

namespace msg {
// On standard output, as the program has always printed them.
//                                   status  text
inline constexpr plat::message missing_source{1, "Missing source file !\a\n"};
inline constexpr plat::message unsupported{
    1, "Unsupported picture: a one-bit uncompressed bottom-up BMP is required !\a\n"};
inline constexpr plat::message temp_open{1, "\nUnsuccesful temporary file open\n\a"};
// Printed when a walk overruns; the run ends at the next pixel read, whose
// failure (the graphics screen is closed) gives the status.
inline constexpr plat::message overrun{255, "\a\nOverrun error! Try to reduce the size of window!\n"};
inline constexpr plat::message out_of_range{1, "\nCoordinate out of range: the engraving exceeds 0..65535 units !\a\n"};
// On standard error, "pixmill: " before them: runs refused before they start.
inline constexpr plat::message busy{1, "another pixmill is running in this folder"};
inline constexpr plat::message same_file{1, "{} is the same file as {}, which the run writes"};
}  // namespace msg

// Prints the message on standard output and ends the run with its status.
[[noreturn]] void fail(const plat::message& m);

// Refuses the run: the message on standard error, then its status.
[[noreturn]] void refuse(const plat::message& m, std::initializer_list<std::string_view> args = {});

// A pass's "Pass n" line, shown at once, so that whoever watches the run
// sees where it is.
void announce(const char* line);

}  // namespace pixmill
