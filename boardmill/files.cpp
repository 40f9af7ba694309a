#include "boardmill/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dosfile.h"
#include "platform/fileid.h"

namespace boardmill::files {

bool writable_target(const char* name) {
    std::string target = plat::resolve_links(name);
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return false;
    return ::access(target.c_str(), W_OK) == 0;
}

namespace {

// The folder a name is in, and the name without it.
std::string folder_of(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}
std::string base_of(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

bool is_output(const char* input, const char* out) {
    if (plat::same_file(input, out)) return true;
    struct stat st;
    if (::lstat(input, &st) == 0) return false;
    auto folder = plat::id_of(folder_of(input).c_str());
    return folder && folder == plat::id_of(".") && base_of(input) == out;
}

}  // namespace boardmill::files
