// The working files of a run (the bitmap, the stroke files, the temporary
// names of the program and the settings): the program's own, created afresh
// and never left behind. Each is registered when it is created, so that an
// interrupting signal removes it, and forgotten when the run removes it or
// renames it into place; whatever is still registered when the object ends
// (a run ended by a failure) is removed then.
#pragma once

#include <vector>

#include "platform/cleanup.h"
#include "platform/dosfile.h"

namespace pixmill {

class working_files {
public:
    working_files() = default;
    working_files(const working_files&) = delete;
    working_files& operator=(const working_files&) = delete;
    ~working_files();

    // Creates `name` afresh (see raw_writer::create_new) and registers it.
    bool create(plat::raw_writer& w, const char* name);
    bool create(plat::text_writer& w, const char* name);
    // Removes `name` (true on success) and forgets it.
    bool remove(const char* name);
    // Renames `from` to `to`, replacing `to` (true on success); `from` is
    // forgotten once renamed.
    bool rename(const char* from, const char* to);

private:
    struct entry {
        const char* name;  // one of the fixed names, which outlive the run
        plat::temp_guard guard;
    };
    void track(const char* name);
    void forget(const char* name);
    std::vector<entry> files_;
};

}  // namespace pixmill
