// The worker threads of one run, for work that splits into parts whose
// results do not depend on the split. CNC_THREADS=n limits them to n (1
// runs everything on the calling thread); by default there is one a core.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

unsigned thread_count();

class workers {
public:
    explicit workers(unsigned n);
    ~workers();
    workers(const workers&) = delete;
    workers& operator=(const workers&) = delete;

    unsigned size() const { return n_; }
    // Runs job(k) for every k in 0 .. size() - 1, job(0) on the calling
    // thread, and returns when all are done. The jobs must not throw.
    void run(const std::function<void(unsigned)>& job);

private:
    void loop(unsigned k);

    unsigned n_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable start_, done_;
    const std::function<void(unsigned)>* job_ = nullptr;
    uint64_t round_ = 0;
    unsigned running_ = 0;
    bool quit_ = false;
};

// The rows lo .. hi - 1 of band k when `rows` rows are split into n bands.
inline void band(uint32_t rows, unsigned n, unsigned k, uint32_t& lo, uint32_t& hi) {
    lo = static_cast<uint32_t>(uint64_t{rows} * k / n);
    hi = static_cast<uint32_t>(uint64_t{rows} * (k + 1) / n);
}

}  // namespace plat
