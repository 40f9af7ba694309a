#include "platform/cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace plat {

namespace {

constexpr int max_slots = 64;
constexpr size_t max_path = 4096;

// A slot is written while `used` is 0 and published by setting it to 1, so
// the handler never sees half a name.
struct slot {
    std::atomic<int> used{0};
    char path[max_path];
};
slot slots[max_slots];

void (*also_fn)() = nullptr;

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void on_signal(int sig) {
    remove_tracked_temps();
    if (also_fn) also_fn();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int track_temp(std::string_view path) {
    if (path.empty() || path.size() >= max_path) return -1;
    for (int i = 0; i < max_slots; ++i) {
        int expected = 0;
        // 2 reserves the slot while its name is copied in.
        if (slots[i].used.compare_exchange_strong(expected, 2)) {
            std::memcpy(slots[i].path, path.data(), path.size());
            slots[i].path[path.size()] = '\0';
            slots[i].used.store(1);
            return i;
        }
    }
    return -1;
}

void release_temp(int s) {
    if (s >= 0 && s < max_slots) slots[s].used.store(0);
}

void remove_tracked_temps() {
    int saved_errno = errno;
    for (auto& s : slots) {
        int expected = 1;
        if (s.used.compare_exchange_strong(expected, 0)) ::unlink(s.path);
    }
    errno = saved_errno;
}

void install_cleanup_handlers(void (*also)()) {
    also_fn = also;
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : cleanup_signals) {
        struct sigaction old{};
        sigaction(sig, nullptr, &old);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

cleanup_signals_held::cleanup_signals_held() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : cleanup_signals) sigaddset(&held, sig);
    pthread_sigmask(SIG_BLOCK, &held, &old_);
}

cleanup_signals_held::~cleanup_signals_held() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace plat
