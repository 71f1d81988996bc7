/*
 * Sets glibc malloc's mapping and trimming thresholds to one megabyte (1 << 20 = 1,048,576 bytes)
 * and caps its arenas at maxHeaps.
 */
#include "core/process_heap.hpp"

#include <malloc.h>

namespace kivo::ProcessHeap {

// mallopt results are ignored: a refused setting leaves that default unchanged.
void keepCompact() noexcept {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
    ::mallopt(M_ARENA_MAX, maxHeaps);
}

}  // namespace kivo::ProcessHeap
