// Messages bound to the exit status they end a run with.
//
// Each program lists what it tells its user in one table, its own
// <prog>/messages.h, one constant a message, read as a reference card:
//
//     namespace picprep::msg {
//     //                                 status  text ({} = argument)
//     inline constexpr plat::message cannot_open{1, "{}: cannot open: {}"};
//     inline constexpr plat::message same_file  {2, "{} is the input {}"};
//     }
//
// and raises or prints them only through these constants, so that the
// status of every message is settled in one place (and the README's table
// of exit statuses is read off it). Status 0 marks warnings and notes that
// do not end the run.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plat {

struct message {
    int status;             // exit status of a run this message ends; 0 for a warning
    std::string_view text;  // "{}" where each argument goes, in order
};

// The text with each "{}" replaced by the next argument; missing arguments
// leave nothing, extra ones are ignored.
std::string format(const message& m, std::initializer_list<std::string_view> args = {});

// Ends a run: thrown with its message, caught where the program reports it.
class failure : public std::runtime_error {
public:
    failure(const message& m, std::initializer_list<std::string_view> args = {})
        : std::runtime_error(format(m, args)), status_(m.status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Writes "<program>: <text>\n" to `to` and returns the message's status, for
// `return plat::report(stderr, "prog", msg::x, {...});`.
int report(std::FILE* to, std::string_view program, const message& m,
           std::initializer_list<std::string_view> args = {});

// The system's reason for an errno value, as strerror gives it.
std::string reason(int err);

}  // namespace plat
