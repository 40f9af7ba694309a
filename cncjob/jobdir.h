// The output folder of a job: built under a temporary name beside its
// place and renamed there only when the whole job has succeeded.
#pragma once

#include <string>

namespace cncjob {

// The first line of every summary.txt; a folder holding it may be replaced.
extern const char* const summary_mark;

class job_dir {
public:
    // Checks that `out` is absent or a folder holding a job summary (else
    // job_error status 2) and creates the temporary folder beside it.
    explicit job_dir(const std::string& out);
    ~job_dir();  // removes the temporary folder unless committed
    job_dir(const job_dir&) = delete;
    job_dir& operator=(const job_dir&) = delete;

    const std::string& path() const { return tmp_; }
    std::string operator/(const std::string& name) const { return tmp_ + "/" + name; }

    // Puts the folder in place of `out`, removing the old job folder.
    void commit();
    // Removes the working folder ".work", writes summary.txt and commits.
    void finish(const std::string& summary);

private:
    std::string out_, tmp_;
    bool done_ = false;
};

// Writes `text` to `path` through a temporary name; job_error on failure.
void write_text(const std::string& path, const std::string& text);
// The whole file; job_error naming it when it cannot be read.
std::string read_text(const std::string& path, const std::string& step);
// Removes a file tree; errors are ignored.
void remove_tree(const std::string& path);
bool is_dir(const std::string& path);
bool is_file(const std::string& path);
void move_file(const std::string& from, const std::string& to);

}  // namespace cncjob
