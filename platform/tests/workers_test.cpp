// The worker pool: every part runs once a round, round after round, and a
// part's exception reaches the caller once all parts are done.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/workers.h"

namespace {

TEST(workers, run_every_part_once_a_round) {
    for (unsigned n : {1u, 2u, 7u}) {
        plat::workers pool(n);
        ASSERT_EQ(pool.size(), n);
        std::vector<std::atomic<int>> runs(n);
        for (int round = 0; round < 50; ++round) pool.run([&](unsigned k) { ++runs[k]; });
        for (unsigned k = 0; k < n; ++k) EXPECT_EQ(runs[k].load(), 50) << n << " workers, part " << k;
    }
}

TEST(workers, pass_on_a_parts_exception_after_the_others_finish) {
    for (unsigned n : {1u, 2u, 7u}) {
        plat::workers pool(n);
        std::atomic<unsigned> finished{0};
        EXPECT_THROW(pool.run([&](unsigned k) {
            if (k == n - 1) throw std::runtime_error("part failed");
            ++finished;
        }),
                     std::runtime_error);
        EXPECT_EQ(finished.load(), n - 1);
        // The pool goes on working after it.
        std::atomic<unsigned> again{0};
        pool.run([&](unsigned) { ++again; });
        EXPECT_EQ(again.load(), n);
    }
}

TEST(workers, thread_count_follows_cnc_threads) {
    struct env_case {
        const char* value;
        unsigned want;  // 0: the default
    } cases[] = {{"1", 1}, {"3", 3}, {"0", 0}, {"-2", 0}, {"x", 0}, {"4x", 0}, {"100000", 256}};
    unsetenv("CNC_THREADS");
    const unsigned def = plat::thread_count();
    EXPECT_GE(def, 1u);
    for (const auto& c : cases) {
        setenv("CNC_THREADS", c.value, 1);
        EXPECT_EQ(plat::thread_count(), c.want ? c.want : def) << c.value;
    }
    unsetenv("CNC_THREADS");
}

TEST(workers, bands_cover_the_rows_once_in_order) {
    for (uint32_t rows : {0u, 1u, 5u, 64u, 1001u})
        for (unsigned n : {1u, 2u, 7u}) {
            uint32_t next = 0;
            for (unsigned k = 0; k < n; ++k) {
                uint32_t lo, hi;
                plat::band(rows, n, k, lo, hi);
                EXPECT_EQ(lo, next);
                EXPECT_LE(lo, hi);
                next = hi;
            }
            EXPECT_EQ(next, rows);
        }
}

}  // namespace
