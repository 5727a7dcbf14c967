// Memory blocks: aligned to a large page, zeroed when new, writable to the
// last byte, one of them kept for the next request when given back, and
// refused (null) when the host cannot give them.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/memory_block.h"

namespace {

TEST(MemoryBlock, AlignedZeroedAndWholeForEverySize) {
    // Takes the kept block, if any, so that every block below is new.
    void* kept = memory_block_alloc(memory_block_size);
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, memory_block_size, 3 * memory_block_size + 12345}) {
        auto* block = static_cast<unsigned char*>(memory_block_alloc(size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % memory_block_size, 0u) << size;
        EXPECT_EQ(block[0], 0) << size;
        EXPECT_EQ(block[size - 1], 0) << size;
        std::memset(block, 0xA5, size);
        EXPECT_EQ(block[size - 1], 0xA5) << size;
        memory_block_free(block, size);
    }
    memory_block_free(kept, memory_block_size);
    EXPECT_EQ(memory_block_alloc(0), nullptr);
    memory_block_free(nullptr, memory_block_size);   // nothing
}

TEST(MemoryBlock, OneBlockGivenBackIsKeptForTheNextRequest) {
    auto* first = static_cast<unsigned char*>(memory_block_alloc(memory_block_size));
    auto* second = static_cast<unsigned char*>(memory_block_alloc(memory_block_size));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first[memory_block_size - 1] = 0x5A;
    memory_block_free(first, memory_block_size);    // kept
    memory_block_free(second, memory_block_size);   // one is kept already: back to the host
    auto* again = static_cast<unsigned char*>(memory_block_alloc(memory_block_size));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[memory_block_size - 1], 0x5A);   // as its last user left it
    // Another size is never the kept block.
    auto* other = static_cast<unsigned char*>(memory_block_alloc(2 * memory_block_size));
    memory_block_free(again, memory_block_size);
    auto* larger = static_cast<unsigned char*>(memory_block_alloc(2 * memory_block_size));
    EXPECT_NE(larger, first);
    memory_block_free(other, 2 * memory_block_size);
    memory_block_free(larger, 2 * memory_block_size);
}

// In a child with an address space of 256 MiB: whether a block of 512 MiB
// is refused (exit code 0).
[[noreturn]] void allocate_beyond_the_limit() {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{256} << 20;
    setrlimit(RLIMIT_AS, &limit);
    std::_Exit(memory_block_alloc(std::size_t{512} << 20) == nullptr ? 0 : 1);
}

TEST(MemoryBlock, RefusedWhenTheHostHasNoMemory) {
    EXPECT_EQ(memory_block_alloc(~std::size_t{0}), nullptr);
    // In a child, so that the limit does not stay with the test program.
    EXPECT_EXIT(allocate_beyond_the_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
