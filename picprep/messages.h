// Everything that ends a picprep run, with its exit status, and the
// warnings. Printed as "picprep: <text>"; the command-line ones are followed
// by "Try 'picprep --help' for more information.".
#pragma once

#include "platform/message.h"

namespace picprep::msg {

// Wrong command line: status 2, nothing read or written.
inline constexpr plat::message usage{2, "{}"};  // what the option parser found
inline constexpr plat::message output_is_input{2, "the output {} is the input {}"};

// The picture cannot be read or converted: status 1, the output left as it was.
inline constexpr plat::message bad_input{1, "{}: {}"};  // the file, what its reader found
inline constexpr plat::message cannot_open{1, "{}: cannot open: {}"};
inline constexpr plat::message not_a_file{1, "{}: not a regular file"};
inline constexpr plat::message input_over_max_mp{1, "{}: {} x {} pixels ({} megapixels) is more than --max-mp allows"};
inline constexpr plat::message output_beyond_pixmill{
    1, "{}: a picture of {} pixels is larger than pixmill's 65504 x 65535 pixels"};
inline constexpr plat::message output_over_max_mp{1, "{}: {} pixels ({} megapixels) is more than --max-mp allows"};
inline constexpr plat::message beyond_coordinates{
    1, "{}: at scale {} a picture of {} pixels reaches pixmill's coordinate limit of 65535 units"};
inline constexpr plat::message too_much_work{
    1, "{}: turning {} pixels into {} takes {} million steps, more than the {} million allowed for a file of its size "
       "(--max-mp lifts this bound)"};
inline constexpr plat::message out_of_memory{1, "{}: out of memory"};
inline constexpr plat::message cannot_write{1, "{}"};  // the output's "cannot write NAME: reason"

// Reported after the summary; the run succeeds.
inline constexpr plat::message long_name{
    0, "warning: the name {} is longer than 38 bytes; pixmill's source prompt cannot take it"};

}  // namespace picprep::msg
