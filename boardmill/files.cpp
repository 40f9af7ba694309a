#include "boardmill/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dosfile.h"

namespace boardmill::files {

bool writable_target(const char* name) {
    std::string target = plat::resolve_links(name);
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return false;
    return ::access(target.c_str(), W_OK) == 0;
}

}  // namespace boardmill::files
