// Everything milpost tells its user, with the exit status each message ends
// a run with. Printed as "milpost: <text>"; the command-line ones are
// followed by "Try 'milpost --help'.".
#pragma once

#include "platform/message.h"

namespace milpost::msg {

// Wrong command line: status 2, nothing written.
inline constexpr plat::message unknown_option{2, "unknown option '{}'"};
inline constexpr plat::message needs_value{2, "{} needs a value"};
inline constexpr plat::message bad_value{2, "{} {}: {}"};  // option, value, what it must be
inline constexpr plat::message no_program{2, "no program given"};
inline constexpr plat::message too_many_names{2, "too many names: IN and OUT at most"};
inline constexpr plat::message stdin_needs_out{2, "OUT must be given when IN is standard input"};
inline constexpr plat::message program_is_source{2, "the program {} would replace its source {}"};

// No usable feed: status 2, as a command line that lacks --feed.
inline constexpr plat::message no_feed{2, "{} gives no feed (no \"G29 F\"): give one with --feed MM_PER_MIN"};
inline constexpr plat::message feed_negative{
    2, "the feed of {}, {} mm/min, is below 0: give one with --feed MM_PER_MIN"};
inline constexpr plat::message feed_too_fast{
    2, "the feed of {}, {} mm/min, is above 60000 mm/min: give one with --feed MM_PER_MIN"};

// The source cannot be read or converted, or the program not written:
// status 1, nothing left at the output's name.
inline constexpr plat::message cannot_open{1, "cannot open {}: {}"};
inline constexpr plat::message cannot_read{1, "cannot read {}: {}"};
inline constexpr plat::message not_a_file{1, "cannot read {}: not a file, a pipe or a terminal"};
inline constexpr plat::message bad_line{1, "{}:{}: cannot read \"{}\""};
inline constexpr plat::message unreadable{1, "{}"};  // the reader's own account of where it stopped
inline constexpr plat::message outside_area{
    1, "the extent of {}, {} x {} mm (X {}..{}, Y {}..{}), does not fit the work area of {} x {} mm"};
inline constexpr plat::message cannot_write{1, "{}"};  // the output's own "cannot write NAME: reason"

}  // namespace milpost::msg
