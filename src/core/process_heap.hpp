#pragma once

namespace kivo::ProcessHeap {

// How a long-running program of ours has the C library keep its heap, called first thing in main, before
// any thread starts. Fixed thresholds, so the C library never raises them after a large block went back:
// a block of a megabyte or more (a long request line, a page's image) is mapped on its own and given back
// whole when freed, rather than leaving a hole in the heap that stays resident. And one heap for the main
// thread and one for all the others: the C library would give each thread that allocates a heap of its
// own, up to eight per core, and keep what each freed for that thread alone; the threads' large blocks
// are mapped on their own anyway, so sharing one heap costs them little waiting.
void keepCompact() noexcept;

// How many heaps the C library may make at most after keepCompact.
inline constexpr int maxHeaps = 2;

}  // namespace kivo::ProcessHeap
