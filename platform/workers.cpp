#include "platform/workers.h"

#include <cstdlib>

namespace plat {

unsigned thread_count() {
    if (const char* s = std::getenv("CNC_THREADS")) {
        char* end = nullptr;
        long n = std::strtol(s, &end, 10);
        if (end != s && *end == 0 && n >= 1) return static_cast<unsigned>(n > 256 ? 256 : n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n > 256 ? 256 : n;
}

workers::workers(unsigned n) : n_(n == 0 ? 1 : n) {
    try {
        for (unsigned k = 1; k < n_; ++k) threads_.emplace_back(&workers::loop, this, k);
    } catch (const std::system_error&) {
        // No more threads to be had: go on with those there are.
        n_ = static_cast<unsigned>(threads_.size()) + 1;
    }
}

workers::~workers() {
    {
        std::lock_guard<std::mutex> l(m_);
        quit_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
}

void workers::loop(unsigned k) {
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(unsigned)>* job;
        {
            std::unique_lock<std::mutex> l(m_);
            start_.wait(l, [&] { return quit_ || round_ != seen; });
            if (quit_) return;
            seen = round_;
            job = job_;
        }
        (*job)(k);
        std::lock_guard<std::mutex> l(m_);
        if (--running_ == 0) done_.notify_one();
    }
}

void workers::run(const std::function<void(unsigned)>& job) {
    if (n_ == 1) {
        job(0);
        return;
    }
    {
        std::lock_guard<std::mutex> l(m_);
        job_ = &job;
        running_ = n_ - 1;
        ++round_;
    }
    start_.notify_all();
    job(0);
    std::unique_lock<std::mutex> l(m_);
    done_.wait(l, [&] { return running_ == 0; });
}

}  // namespace plat
