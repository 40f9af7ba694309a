// What ends a plotprep run, with its exit status. Printed as
// "plotprep: <text>" for the command line, "plotprep: INPUT[:LINE]: error:
// <text>" for a conversion that fails; warnings are the kinds of the diag
// table (diag.h) and leave the status 0.
#pragma once

#include "platform/message.h"

namespace plotprep::msg {

// Wrong command line: status 2, nothing read or written.
inline constexpr plat::message usage{2, "{}"};  // what the argument parser found
inline constexpr plat::message output_is_input{2, "the output {} is the input {}"};

// The input cannot be converted: status 1, OUTPUT left as it was.
inline constexpr plat::message cannot_open{1, "cannot open {}: {}"};
inline constexpr plat::message not_a_file{1, "cannot read {}: not a regular file"};
inline constexpr plat::message cannot_read{1, "cannot read {}"};
inline constexpr plat::message unknown_format{
    1, "unknown format: the file is neither Gerber RS-274X, Excellon nor HP-GL"};
inline constexpr plat::message not_excellon{
    1, "not an Excellon drill file: several inputs make one drill plot of Excellon files only"};
inline constexpr plat::message bad_input{1, "{}"};  // what the reader found, at its line
inline constexpr plat::message cannot_write{1, "{}"};  // the output's "cannot write NAME: reason"
inline constexpr plat::message out_of_memory{1, "out of memory"};

}  // namespace plotprep::msg
