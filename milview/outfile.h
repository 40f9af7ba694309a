// An output written under a temporary name beside its target and renamed
// into place only when complete, so that a failed write never leaves a
// short file behind.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace milview {

class output_file {
public:
    output_file() = default;
    ~output_file();  // removes the temporary file unless committed
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Creates the temporary file; false with errno set.
    bool open(const std::string& target);
    std::FILE* stream() const { return f_; }
    // Flushes, closes and renames; false with errno set (the temporary file
    // is removed).
    bool commit();

private:
    std::string target_, temp_;
    std::FILE* f_ = nullptr;
    std::vector<char> buf_;
};

}  // namespace milview
