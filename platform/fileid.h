// Identity of files and the one-run-per-folder lock.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace plat {

// A file's device and inode, links followed; empty when it cannot be
// reached (missing, no permission, a dangling link).
struct file_id {
    dev_t dev;
    ino_t ino;
    bool operator==(const file_id&) const = default;
};
std::optional<file_id> id_of(const char* path);

// True when both names reach the same existing file (through links too).
bool same_file(const char* a, const char* b);

// An advisory lock on the current folder itself (flock on the directory),
// held for the lifetime of the object, so that two runs of one program never
// mix their working files and no file is added to the folder. Lock files
// are not used: the folder stays as the user left it.
class folder_lock {
public:
    enum class state { held, busy, unsupported };
    // Tries once, never waits.
    explicit folder_lock(const char* folder = ".");
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    ~folder_lock();
    state result() const { return state_; }

private:
    int fd_ = -1;
    state state_ = state::unsupported;
};

}  // namespace plat
