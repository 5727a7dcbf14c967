#include "platform/memory_block.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace {

// The last block of memory_block_size given back, still mapped and present,
// for the next request of that size.
std::mutex kept_lock;
void* kept_block = nullptr;

void* take_kept_block() {
    const std::lock_guard<std::mutex> hold(kept_lock);
    void* block = kept_block;
    kept_block = nullptr;
    return block;
}

}  // namespace

void* memory_block_alloc(std::size_t size) {
    if (size == 0 || size > SIZE_MAX - memory_block_size) return nullptr;
    if (size == memory_block_size) {
        if (void* block = take_kept_block()) return block;
    }
    // A large page must start at a multiple of its size: map one more
    // block's worth and give back what lies before and after the aligned
    // part.
    const std::size_t span = size + memory_block_size;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + memory_block_size - 1) & ~(std::uintptr_t{memory_block_size} - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t tail = aligned + size, end = start + span;
    if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
    void* block = reinterpret_cast<void*>(aligned);
    // Large pages where the host allows them on request, then every page
    // made present in one call: where the host gives small pages only, that
    // spares a fault at the first write to each. The large pages are
    // advice; the memory works either way. Memory that cannot be made
    // present is memory the host does not have: the block is refused then,
    // rather than the program stopped by the host at some later write.
    ::madvise(block, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    if (::madvise(block, size, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
        ::munmap(block, size);
        return nullptr;
    }
#endif
    return block;
}

void memory_block_free(void* block, std::size_t size) {
    if (!block) return;
    if (size == memory_block_size) {
        const std::lock_guard<std::mutex> hold(kept_lock);
        if (!kept_block) {
            kept_block = block;
            return;
        }
    }
    ::munmap(block, size);
}
