// What feedfix prints, with the exit status of each. The prompts and "Hiba"
// go to standard output, as they always have; the refusals that keep a file
// from being destroyed are also told on standard error, as
// "feedfix: <text>".
#pragma once

#include "platform/message.h"

namespace feedfix::msg {

inline constexpr plat::message prompt_source{0, "Forr\xc3\xa1s: "};
inline constexpr plat::message prompt_target{0, "C\xc3\xa9l: "};
// Every failure: status 1, standard output.
inline constexpr plat::message failed{1, "Hiba\n"};

// Standard error, before "Hiba".
inline constexpr plat::message target_is_source{1, "the target {} is the source {}"};
inline constexpr plat::message temporary_is_source{1, "the temporary file {} is the source {}"};
inline constexpr plat::message source_not_a_file{1, "cannot read {}: not a regular file"};

}  // namespace feedfix::msg
