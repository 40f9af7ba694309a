// Files a run creates and must not leave behind if it is interrupted.
//
// A program registers each temporary or working file when it creates it and
// releases it once the file is renamed into place or removed. On SIGINT,
// SIGTERM or SIGHUP, and on SIGPIPE (a reader that went away: `prog | head`),
// every registered file is unlinked (from the signal handler: a fixed table,
// no allocation) before the program ends with the usual signal status. Files
// that are meant to stay are never registered.
#pragma once

#include <signal.h>

#include <string_view>

namespace plat {

// Registers `path` (as given: relative paths are taken against the folder
// the program runs in, which the programs never change). Returns a slot
// for release_temp, or -1 when the table is full or the path too long (the
// file is then simply not removed on a signal).
int track_temp(std::string_view path);

// Forgets a slot from track_temp; -1 is ignored.
void release_temp(int slot);

// Unlinks every registered file and forgets them. Async-signal-safe.
void remove_tracked_temps();

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove
// the registered files, call `also` (may be null; must be async-signal-safe,
// for example the terminal's restore) and then end the process by the same
// signal. A signal ignored at the call stays ignored, and a program may
// ignore SIGPIPE after it. Called by the console's init; safe to call again.
void install_cleanup_handlers(void (*also)());

// Holds those signals back for its lifetime (in the calling thread): a file
// whose name is known only once it is made (mkstemp) is made and registered
// with no signal in between.
class cleanup_signals_held {
public:
    cleanup_signals_held();
    ~cleanup_signals_held();
    cleanup_signals_held(const cleanup_signals_held&) = delete;
    cleanup_signals_held& operator=(const cleanup_signals_held&) = delete;

private:
    sigset_t old_;  // the thread's mask before
};

// RAII form: registers on construction, releases on destruction or on
// release(). Keep the file's name alive elsewhere; the table holds a copy.
class temp_guard {
public:
    temp_guard() = default;
    explicit temp_guard(std::string_view path) : slot_(track_temp(path)) {}
    temp_guard(const temp_guard&) = delete;
    temp_guard& operator=(const temp_guard&) = delete;
    temp_guard(temp_guard&& o) noexcept : slot_(o.slot_) { o.slot_ = -1; }
    temp_guard& operator=(temp_guard&& o) noexcept {
        if (this != &o) {
            release();
            slot_ = o.slot_;
            o.slot_ = -1;
        }
        return *this;
    }
    ~temp_guard() { release(); }
    void release() {
        release_temp(slot_);
        slot_ = -1;
    }

private:
    int slot_ = -1;
};

}  // namespace plat
