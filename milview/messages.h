// Everything milview tells its user, with the exit status each message ends
// a run with (0: reported, the run goes on). Printed as "milview: <text>";
// the command-line ones are followed by "Try 'milview --help'.".
#pragma once

#include "platform/message.h"

namespace milview::msg {

// Wrong command line: status 2, nothing written.
inline constexpr plat::message unknown_option{2, "unknown option '{}'"};
inline constexpr plat::message no_program{2, "no milling program given"};
inline constexpr plat::message too_many_names{2, "too many arguments"};
inline constexpr plat::message drawing_is_program{2, "the drawing {} would replace the program {}"};
inline constexpr plat::message stdin_needs_out{2, "OUT must be given when FILE is standard input"};
inline constexpr plat::message bad_tool_width{2, "--tool-mm needs a width in mm above 0 and at most 1000, not '{}'"};
inline constexpr plat::message bad_feed{2, "{} needs a speed in mm/min above 0 and at most 1000000, not '{}'"};
inline constexpr plat::message page_needs_name{2, "--html needs the name of the page to write"};
inline constexpr plat::message page_alone{2, "--html writes the page alone: give no OUT"};

// The program cannot be read, or the drawing or summary not written: status 1.
inline constexpr plat::message cannot_open{1, "cannot open {}: {}"};
inline constexpr plat::message not_a_file{1, "cannot read {}: not a file, a pipe or a terminal"};
inline constexpr plat::message cannot_read{1, "cannot read {}: {}"};
inline constexpr plat::message cannot_write{1, "{}"};  // the output's own "cannot write NAME: reason"
inline constexpr plat::message summary_unwritten{1, "cannot write the summary: {}"};
inline constexpr plat::message unreadable{1, "{}"};  // the reader's own account of where it stopped
inline constexpr plat::message no_spool{1, "cannot make a temporary file: {}"};
inline constexpr plat::message spool_failed{1, "cannot keep the moves in a temporary file: {}"};
inline constexpr plat::message spool_unread{1, "cannot read back the moves: {}"};
inline constexpr plat::message page_too_large{1, "{} is too large for a page (more than {} bytes)"};
inline constexpr plat::message page_too_many_moves{1, "{} is too large for a page ({} moves; at most {})"};

// Lines that cannot be read are skipped: reported, status unchanged.
inline constexpr plat::message bad_line{0, "{}:{}: cannot read \"{}\""};
inline constexpr plat::message more_bad_lines{0, "{}: {} more lines could not be read"};

}  // namespace milview::msg
