// The converted program's file: written under a temporary name beside its
// target and renamed into place only when complete, so that a machine
// never gets a half-written program; standard output for "-"; an existing
// device or FIFO is written directly, never replaced.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/cleanup.h"

namespace milpost {

class output_file {
public:
    output_file() = default;
    ~output_file();  // removes the temporary file unless committed
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Opens `target` for writing; false with errno set.
    bool open(const std::string& target);
    std::FILE* stream() const { return f_; }
    // Flushes, closes and renames; false with errno set (the temporary file
    // is removed).
    bool commit();

private:
    std::string target_, temp_;
    std::FILE* f_ = nullptr;
    bool direct_ = false;  // standard output or a device: no temporary file
    plat::temp_guard guard_;
    std::vector<char> buf_;
};

}  // namespace milpost
