#include "platform/fileid.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

std::optional<file_id> id_of(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

bool same_file(const char* a, const char* b) {
    auto ia = id_of(a);
    return ia && ia == id_of(b);
}

folder_lock::folder_lock(const char* folder) {
    fd_ = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;  // unsupported: the run goes on without a lock
    int r;
    do {
        r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        state_ = state::held;
    } else if (errno == EWOULDBLOCK) {
        state_ = state::busy;
    }
    // Any other error (a file system without locks): unsupported.
}

folder_lock::~folder_lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace plat
