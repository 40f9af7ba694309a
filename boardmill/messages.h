// What boardmill tells its user, each message with the exit status of the
// run it ends. The DOS messages go to standard output as they always did;
// the rest to standard error after "boardmill: ".
#pragma once

#include <string_view>

#include "platform/message.h"

namespace boardmill {

namespace msg {
//                                        status  text ({} = argument)
inline constexpr plat::message no_file{1, "\r\nA file nem megnyithato!\r\n"};
inline constexpr plat::message no_memory{2, "\r\nNincs eleg memoria!\r\n"};
inline constexpr plat::message no_target{3, "\r\nA cel file nem megnyithato!\r\n"};
inline constexpr plat::message no_drawing{1, "\r\nA file nem tartalmaz rajzot!\r\n"};
inline constexpr plat::message too_large{5, "\r\nTul nagy koordinata!\r\n"};
// Not a failure: the dialogue asks again.
inline constexpr plat::message bad_param{0, "\r\nHibas parameter!"};

// On standard error, after no_target when a file was made but could not be
// written (a full disk, a size limit): the file and the system's reason.
inline constexpr plat::message cannot_write{3, "cannot write {}: {}"};
inline constexpr plat::message busy{1, "another boardmill is running in this folder"};
inline constexpr plat::message plot_is_output{1, "the plot file {} is the same file as {}, which the run writes"};
}  // namespace msg

// Prints a DOS message on the console and ends the run with its status.
[[noreturn]] void fail(const plat::message& m);

// no_target on standard output, as for a file that cannot be made, and
// cannot_write for `name` with the reason for errno `err` on standard error.
[[noreturn]] void fail_writing(std::string_view name, int err);

// A message on standard error only (nothing on standard output), ending the
// run with its status.
[[noreturn]] void refuse(const plat::message& m, std::initializer_list<std::string_view> args = {});

}  // namespace boardmill
