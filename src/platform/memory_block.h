// Large blocks of memory for a table that grows by many megabytes (the log
// index's entries): whole pages from the host, backed by its large pages
// where it has them, so that filling a block costs one page fault per 2 MiB
// rather than one per 4 KiB page. A DOS program would take such memory from
// the far heap; here it comes straight from the host's virtual memory.
// One block of memory_block_size given back is kept, present, for the next
// request: a log opened after another reuses the first block of the index
// before, without the host clearing and mapping it again.
//
// Thread: any.
#pragma once

#include <cstddef>

// The size for which blocks are made: one large page of the host.
inline constexpr std::size_t memory_block_size = std::size_t{2} << 20;

// A block of `size` bytes (best a multiple of memory_block_size), aligned
// to memory_block_size, or null when the host gives no memory. Zeroed when
// new from the host; the kept block holds what its last user left.
void* memory_block_alloc(std::size_t size);

// Gives back a block from memory_block_alloc, with the same size: to the
// host, or kept for the next request when it is of memory_block_size and
// none is kept; nothing for null.
void memory_block_free(void* block, std::size_t size);
