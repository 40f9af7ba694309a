// The one way a program writes a file the user asked for (or a fixed file
// of its own that must never be seen half written).
//
// The rule, by what stands at the name when the output is opened:
//  - nothing, or a regular file: the bytes go to a temporary file beside it
//    (in the same folder, so the rename cannot cross file systems), which
//    replaces it by rename only when every byte is written; the new file
//    gets the mode of the file it replaces, or 0666 less the umask;
//  - a symbolic link: followed (through any chain) to its final target,
//    which is then replaced as above, so the user's link keeps working and
//    the replace stays atomic (a chain that never ends is replaced where
//    following stops);
//  - a device, FIFO or socket: written directly and never replaced
//    (/dev/null stays a device); the previous content cannot be kept; a
//    FIFO waits for its reader;
//  - a file reached through /proc (/dev/stdout, /dev/fd/N): written
//    directly, as another process's open file;
//  - a directory: refused (EISDIR);
//  - "-" with output_options::dash_is_stdout: standard output, directly.
//
// The temporary file is created with O_EXCL | O_NOFOLLOW, after whatever
// stood at its name (when the caller fixes the name) is removed, so it is
// never written through a link planted there; it is registered with the
// signal cleanup (platform/cleanup.h) until it is renamed or removed.
// Every write is checked; commit() reports the first failure. A failed or
// abandoned output leaves the target as it was and no temporary file.
//
// Three ways to put bytes in:
//  - write()/pwrite() on the file itself (own buffers);
//  - stream(): a stdio stream for writers built on FILE* (libpng, fprintf);
//  - plat::raw_writer / plat::text_writer's open_output() (platform/dosfile.h),
//    which own one of these.
//
//     plat::output_file out;
//     if (!out.open(name)) return complain(out.message());
//     ... out.write(p, n) / std::fprintf(out.stream(), ...) ...
//     if (!out.commit()) return complain(out.message());
//
// Messages read "cannot write NAME: <system's reason>" (NAME as the caller
// gave it), ready to follow a program's "prog: " prefix.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/cleanup.h"

namespace plat {

struct output_options {
    // A fixed temporary name (relative to the current folder or with its own
    // path) instead of a generated one. It must lie on the target's file
    // system. What stands there is removed first.
    std::string temp_name;
    // Or a fixed suffix added to the target's final name (after links):
    // "out.mil" with ".tmp" is written as "out.mil.tmp". Ignored when
    // temp_name is set.
    std::string temp_suffix;
    // "-" stands for standard output instead of a file named "-".
    bool dash_is_stdout = false;
    // The caller writes at offsets (pwrite, seek). A target that cannot seek
    // (a FIFO, a pipe, a terminal) then gets the bytes in order from a
    // private unnamed spool file at commit.
    bool positioned = false;
    // fsync before the rename, for outputs that must survive a crash.
    bool sync = false;
};

class output_file {
public:
    output_file() = default;
    // Abandons the output unless it was committed.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Opens `name` by the rule above. false on failure, with error() and
    // message() set; nothing is left behind then.
    bool open(const std::string& name, const output_options& opts = {});
    bool is_open() const { return fd_ >= 0; }

    // The file descriptor the bytes go to (the temporary file, the device,
    // the spool). Do not close it.
    int fd() const { return fd_; }
    // Name as given, the final target after links, and the temporary file
    // (empty when written directly).
    const std::string& name() const { return name_; }
    const std::string& target() const { return target_; }
    const std::string& temp() const { return temp_; }
    // Written in place: a device, FIFO, socket or standard output.
    bool direct() const { return direct_; }

    // All n bytes, at the current position or at `off`; interrupted writes
    // are resumed. false on failure, which is also remembered for commit().
    bool write(const void* p, size_t n);
    bool write(const std::string& s) { return write(s.data(), s.size()); }
    bool pwrite(const void* p, size_t n, uint64_t off);

    // A stdio stream on the file with a large buffer, made on the first call
    // (null when the file is not open). commit() flushes and checks it.
    std::FILE* stream();

    // Records a failure the caller found (an errno value; 0 counts as EIO),
    // so that commit() refuses. The first one is kept.
    void fail(int err);
    bool failed() const { return error_ != 0; }

    // Flushes the stream, checks every write, closes, and renames the
    // temporary file over the target. false on any failure: the temporary
    // file is removed, error() and message() say why.
    bool commit();
    // Removes the temporary file; the target stays as it was. Safe to call
    // more than once.
    void abandon();

    // errno of the first failure, and "cannot write NAME: reason" (or
    // "cannot replace NAME: reason" when only the rename failed).
    int error() const { return error_; }
    std::string message() const;

private:
    bool fail_open(int err);
    bool open_temp(const output_options& opts, unsigned mode);
    bool close_all();
    void note(int err, bool at_rename);

    std::string name_, target_, temp_;
    int fd_ = -1;
    int sink_ = -1;  // the real target while fd_ is a spool
    std::FILE* stream_ = nullptr;
    temp_guard guard_;
    bool direct_ = false;
    bool sync_ = false;
    bool committed_ = false;
    bool at_rename_ = false;
    int error_ = 0;
};

// The final name a path stands for, symbolic links followed (for a chain
// that never ends, the name where following stops after 40 links).
std::string final_target(const std::string& name);

}  // namespace plat
