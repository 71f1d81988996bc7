// The heaps of a program that called keepCompact: however many threads allocate at once, the C library
// makes no more heaps than it allows, where it would otherwise make one for each of them.

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/process_heap.hpp"

namespace kivo {
namespace {

// The heaps the C library holds now, as its own report of them counts them.
int heapsNow() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = ::open_memstream(&text, &size);
    if (report == nullptr) return -1;
    ::malloc_info(0, report);
    std::fclose(report);
    const std::string said(text, size);
    std::free(text);
    int heaps = 0;
    for (std::size_t at = said.find("<heap nr="); at != std::string::npos;
         at = said.find("<heap nr=", at + 1))
        ++heaps;
    return heaps;
}

// Threads that each allocate while all the others hold what they allocated, so none can take over a
// heap another let go; answers the heaps there were then.
int heapsWithThreadsAllocating(int threads) {
    std::latch allocated(threads);
    std::latch counted(1);
    int heaps = 0;
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&] {
            std::vector<void*> held;
            for (int block = 0; block < 64; ++block) held.push_back(std::malloc(200));
            allocated.count_down();
            counted.wait();
            for (void* block : held) std::free(block);
        });
    }
    allocated.wait();
    heaps = heapsNow();
    counted.count_down();
    for (std::thread& thread : running) thread.join();
    return heaps;
}

TEST(ProcessHeap, ThreadsShareTheHeapsKeepCompactAllows) {
    // In a process of its own, so that no heap another test's threads made is counted.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ProcessHeap::keepCompact();
            const int heaps = heapsWithThreadsAllocating(6);
            std::fprintf(stderr, "heaps: %d\n", heaps);
            std::exit(heaps >= 1 && heaps <= ProcessHeap::maxHeaps ? 0 : 1);
        },
        testing::ExitedWithCode(0), "heaps: [12]\n");
    // The control: without it, the same threads get a heap each.
    EXPECT_EXIT(
        {
            const int heaps = heapsWithThreadsAllocating(6);
            std::fprintf(stderr, "heaps: %d\n", heaps);
            std::exit(heaps > ProcessHeap::maxHeaps ? 0 : 1);
        },
        testing::ExitedWithCode(0), "heaps: [0-9]+\n");
}

}  // namespace
}  // namespace kivo
