#include "pixmill/working.h"

#include <cstring>

namespace pixmill {

working_files::~working_files() {
    for (auto& e : files_) plat::remove_file(e.name);
}

void working_files::track(const char* name) {
    for (auto& e : files_)
        if (std::strcmp(e.name, name) == 0) return;
    // Registered before the file exists: a signal in between removes
    // nothing that is not the run's.
    files_.push_back({name, plat::temp_guard(name)});
}

void working_files::forget(const char* name) {
    for (size_t i = 0; i < files_.size(); ++i)
        if (std::strcmp(files_[i].name, name) == 0) {
            files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

bool working_files::create(plat::raw_writer& w, const char* name) {
    track(name);
    return w.create_new(name);
}

bool working_files::create(plat::text_writer& w, const char* name) {
    track(name);
    return w.create_new(name);
}

bool working_files::remove(const char* name) {
    bool ok = plat::remove_file(name);
    forget(name);
    return ok;
}

bool working_files::rename(const char* from, const char* to) {
    if (!plat::rename_file(from, to)) return false;
    forget(from);
    return true;
}

}  // namespace pixmill
