// Helpers for the tests: scratch directories, files, and running the real
// programs with scripted standard input.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace testkit {

// A fresh empty directory, removed with its contents when the object goes.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the files in the directory, sorted.
    std::vector<std::string> files() const;

private:
    std::string path_;
};

// Changes the working directory for the lifetime of the object.
class in_dir {
public:
    explicit in_dir(const std::string& dir);
    ~in_dir();

private:
    std::string old_;
};

void write_file(const std::string& path, const std::string& bytes);
// Each "\n" as CR LF: the DOS text the programs read and write.
std::string crlf(const std::string& s);

// A character device (a copy of /dev/null: major 1, minor 3) or a FIFO made
// at `path` for a test. False when the system does not allow it (mknod needs
// root and a file system that allows devices); the test then calls
// skip_or_fail_without, which fails it under CI=true and skips it otherwise.
bool make_null_device(const std::string& path);
bool make_fifo(const std::string& path);
#define TESTKIT_REQUIRE(cond, what)                                                \
    do {                                                                         \
        if (!(cond)) {                                                           \
            if (testkit::under_ci()) FAIL() << "cannot " << (what) << " here";  \
            GTEST_SKIP() << "cannot " << (what) << " here";                      \
        }                                                                        \
    } while (0)
bool under_ci();

// A row of a program's table of file cases: what is made beside the
// test's own input, how the program is run, and what must come of it.
struct file_case {
    const char* name;
    bool (*plant)(const scratch_dir& d);  // false when this system cannot make it
    std::vector<std::string> args;        // the command line
    int status;
    std::string err;                 // standard error (or its first line, as the table says)
    std::vector<std::string> after;  // listing() of the folder afterwards
    std::string input = {};          // standard input
};
void PrintTo(const file_case& c, std::ostream* os);
// A plant for cases that need nothing more.
bool nothing_planted(const scratch_dir& d);

// What a folder holds, one entry a name with its kind, sorted: "a.mil" for
// a regular file, "dev c" for a character device, "p |" for a FIFO,
// "l -> target" for a link, "sub/" for a folder (not entered).
std::vector<std::string> listing(const std::string& dir);

// Reads a FIFO to its end in the background (so that a program can open it
// for writing); got() waits for the end and returns the bytes.
class fifo_reader {
public:
    explicit fifo_reader(const std::string& path);
    ~fifo_reader();
    std::string got();

private:
    struct state;
    state* s_;
};
std::string read_file(const std::string& path);
bool exists(const std::string& path);

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

struct run_options {
    std::vector<std::string> args;  // arguments after the program
    std::vector<std::string> env;   // extra NAME=VALUE entries
    long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, when >= 0
};

// Runs `program` in `dir` with `input` on standard input.
run_result run(const std::string& program, const std::string& dir, const std::string& input,
               const run_options& opt = {});

// Path of a built program (bin directory of the build).
std::string bin(const std::string& name);

// A tree that another user (65534) may enter and read but not write: a copy
// of the built program `name` and the files put there, directories 755,
// files 644, under a fresh folder in /tmp. Removed with the object. Running
// as another user needs root.
class foreign_tree {
public:
    explicit foreign_tree(const std::string& name);
    ~foreign_tree();
    foreign_tree(const foreign_tree&) = delete;
    foreign_tree& operator=(const foreign_tree&) = delete;
    void put(const std::string& file, const std::string& bytes);
    // Runs the copy as user 65534 in the work folder with `input`.
    run_result run(const std::string& input) const;
    const std::string& work() const { return work_; }

private:
    std::string root_, work_, program_;
};

}  // namespace testkit
