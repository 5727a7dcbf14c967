// Reading ahead: every byte of the file once, in order, in whole blocks with
// the kept bytes in front and zeros behind, with and without the thread; a
// later reading in the same buffers and by the same thread; a file that
// grows or shrinks during the reading; a read error; an early close while
// the thread waits for a buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/read_ahead.h"
#include "test_support/scratch_dir.h"

namespace {

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

void write_file(const char* name, const std::string& bytes) {
    std::FILE* file = std::fopen(name, "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

struct read_result {
    std::string bytes;   // the blocks' data, in order
    int blocks = 0;
    bool shapes_right = true;   // offsets run on, only the last block short, zeros behind, kept bytes in front
};

// Takes blocks until the last; keeps the last `keep` bytes of each in front
// of the next, as a line reader keeps an unfinished line.
read_result read_all(read_ahead* ahead, std::size_t block_size, std::size_t keep, std::int64_t from = 0) {
    read_result out;
    read_ahead_block block{};
    std::string kept;
    const char* keep_at = nullptr;
    std::int64_t offset = from;
    for (;;) {
        const std::size_t keep_bytes = keep_at ? kept.size() : 0;
        if (!read_ahead_next(ahead, keep_at, keep_bytes, block)) {
            out.shapes_right = false;   // asked only until the last
            break;
        }
        ++out.blocks;
        if (block.offset != offset || (!block.last && block.size != block_size) || block.size > block_size)
            out.shapes_right = false;
        if (std::string(block.data - keep_bytes, keep_bytes) != kept.substr(0, keep_bytes)) out.shapes_right = false;
        for (std::size_t i = 0; i < read_ahead_slack; ++i)
            if (block.data[block.size + i] != '\0') out.shapes_right = false;
        out.bytes.append(block.data, block.size);
        offset += static_cast<std::int64_t>(block.size);
        const std::size_t k = block.size < keep ? block.size : keep;
        kept.assign(block.data + block.size - k, k);
        keep_at = block.data + block.size - k;
        if (block.last) break;
    }
    if (out.shapes_right && read_ahead_next(ahead, nullptr, 0, block)) out.shapes_right = false;   // nothing after the last
    return out;
}

TEST(ReadAhead, EveryByteOnceInWholeBlocks) {
    scratch_dir dir;
    constexpr std::size_t block = 4096;
    struct {
        const char* what;
        std::size_t size;
    } files[] = {
        {"empty", 0},
        {"one byte", 1},
        {"a block less one", block - 1},
        {"one block", block},
        {"one block and one byte", block + 1},
        {"many blocks and a part", 37 * block + 123},
    };
    for (const auto& f : files)
    for (bool thread : {false, true})
    for (int buffers : {2, 3, read_ahead_most_buffers}) {
        const std::string bytes = pattern_bytes(f.size);
        write_file("f.bin", bytes);
        std::FILE* file = std::fopen("f.bin", "rb");
        read_ahead* ahead = read_ahead_open(file, block, buffers, thread);
        EXPECT_EQ(read_ahead_threaded(ahead), thread) << f.what;
        const read_result got = read_all(ahead, block, 80);
        EXPECT_EQ(got.bytes, bytes) << f.what << (thread ? ", thread" : "") << ", " << buffers << " buffers";
        EXPECT_TRUE(got.shapes_right) << f.what << (thread ? ", thread" : "") << ", " << buffers << " buffers";
        EXPECT_EQ(read_ahead_error(ahead), 0) << f.what;
        read_ahead_close(ahead);
        std::fclose(file);
    }
    read_ahead_close(nullptr);   // nothing
}

// The buffers of a closed reading serve the next one that fits in them:
// a short file read after a long one shows only its own bytes, with zeros
// behind its last block.
TEST(ReadAhead, ALaterReadingShowsOnlyItsOwnBytes) {
    scratch_dir dir;
    const std::string long_bytes = pattern_bytes(3 * 8192), short_bytes(1500, 'q');
    write_file("long.bin", long_bytes);
    write_file("short.bin", short_bytes);
    for (bool thread : {false, true}) {
        std::FILE* file = std::fopen("long.bin", "rb");
        read_ahead* ahead = read_ahead_open(file, 8192, 3, thread);
        EXPECT_EQ(read_all(ahead, 8192, 80).bytes, long_bytes);
        read_ahead_close(ahead);
        std::fclose(file);
        file = std::fopen("short.bin", "rb");
        ahead = read_ahead_open(file, 1000, 2, thread);
        const read_result got = read_all(ahead, 1000, 80);
        EXPECT_EQ(got.bytes, short_bytes) << (thread ? "thread" : "no thread");
        EXPECT_TRUE(got.shapes_right) << (thread ? "thread" : "no thread");
        read_ahead_close(ahead);
        std::fclose(file);
    }
}

TEST(ReadAhead, StartsAtTheStreamsPosition) {
    scratch_dir dir;
    const std::string bytes = pattern_bytes(10000);
    write_file("f.bin", bytes);
    for (bool thread : {false, true}) {
        std::FILE* file = std::fopen("f.bin", "rb");
        char first[10];
        ASSERT_EQ(std::fread(first, 1, sizeof first, file), sizeof first);   // the stream has buffered ahead
        read_ahead* ahead = read_ahead_open(file, 1000, 2, thread);
        const read_result got = read_all(ahead, 1000, 0, 10);
        EXPECT_EQ(got.bytes, bytes.substr(10));
        EXPECT_TRUE(got.shapes_right);
        read_ahead_close(ahead);
        std::fclose(file);
    }
}

// With two buffers, once block 0 is lent the thread has read at most block
// 1: it waits for block 0 to come back before it reads block 2.
TEST(ReadAhead, AFileThatGrowsIsReadToItsNewEnd) {
    scratch_dir dir;
    constexpr std::size_t block = 4096;
    const std::string bytes = pattern_bytes(6 * block + 5);
    write_file("f.bin", bytes.substr(0, 4 * block));
    std::FILE* file = std::fopen("f.bin", "rb");
    read_ahead* ahead = read_ahead_open(file, block, 2, true);
    ASSERT_TRUE(read_ahead_threaded(ahead));
    read_ahead_block first{};
    ASSERT_TRUE(read_ahead_next(ahead, nullptr, 0, first));
    const std::string head(first.data, first.size);
    std::FILE* append = std::fopen("f.bin", "ab");   // more behind the same first bytes
    ASSERT_NE(append, nullptr);
    std::fwrite(bytes.data() + 4 * block, 1, bytes.size() - 4 * block, append);
    std::fclose(append);
    const read_result rest = read_all(ahead, block, 0, block);
    EXPECT_EQ(head + rest.bytes, bytes);
    EXPECT_TRUE(rest.shapes_right);
    read_ahead_close(ahead);
    std::fclose(file);
}

TEST(ReadAhead, AFileCutShortEndsAtItsNewEnd) {
    scratch_dir dir;
    constexpr std::size_t block = 4096;
    const std::string bytes = pattern_bytes(8 * block);
    write_file("f.bin", bytes);
    for (bool thread : {false, true}) {
        std::FILE* file = std::fopen("f.bin", "rb");
        read_ahead* ahead = read_ahead_open(file, block, 2, thread);
        read_ahead_block b{};
        ASSERT_TRUE(read_ahead_next(ahead, nullptr, 0, b));
        std::string got(b.data, b.size);
        ASSERT_TRUE(read_ahead_next(ahead, nullptr, 0, b));
        got.append(b.data, b.size);
        // Blocks 0 and 1 are read; block 2 may be read by now or not.
        ASSERT_EQ(::truncate("f.bin", static_cast<off_t>(block + 10)), 0);
        const read_result rest = read_all(ahead, block, 0, 2 * block);
        got += rest.bytes;
        EXPECT_TRUE(got.size() == 2 * block || got.size() == 3 * block) << got.size();
        EXPECT_EQ(got, bytes.substr(0, got.size()));
        EXPECT_TRUE(rest.shapes_right);
        EXPECT_EQ(read_ahead_error(ahead), 0);
        read_ahead_close(ahead);
        std::fclose(file);
        write_file("f.bin", bytes);
    }
}

TEST(ReadAhead, AReadErrorEndsTheBlocksAndIsTold) {
    // The process's own memory file is a regular file whose read at offset 0
    // fails (nothing is mapped there); a directory's read fails too.
    struct {
        const char* name;
        bool thread;
    } cases[] = {{"/proc/self/mem", true}, {"/proc/self/mem", false}, {"/", false}};
    for (const auto& c : cases) {
        std::FILE* file = std::fopen(c.name, "rb");
        ASSERT_NE(file, nullptr) << c.name;
        read_ahead* ahead = read_ahead_open(file, 4096, 2, c.thread);
        read_ahead_block b{};
        ASSERT_TRUE(read_ahead_next(ahead, nullptr, 0, b)) << c.name;
        EXPECT_TRUE(b.last) << c.name;
        EXPECT_EQ(b.size, 0u) << c.name;
        EXPECT_NE(read_ahead_error(ahead), 0) << c.name << (c.thread ? ", thread" : "");
        EXPECT_FALSE(read_ahead_next(ahead, nullptr, 0, b)) << c.name;
        read_ahead_close(ahead);
        std::fclose(file);
    }
}

TEST(ReadAhead, ClosedEarlyWhateverTheThreadIsDoing) {
    scratch_dir dir;
    write_file("f.bin", pattern_bytes(64 * 4096));
    for (int taken : {0, 1, 5}) {
        std::FILE* file = std::fopen("f.bin", "rb");
        read_ahead* ahead = read_ahead_open(file, 4096, 2, true);
        read_ahead_block b{};
        for (int i = 0; i < taken; ++i) ASSERT_TRUE(read_ahead_next(ahead, nullptr, 0, b));
        if (taken > 0) usleep(2000);   // the thread waits for a buffer by now
        read_ahead_close(ahead);       // joins it
        std::fclose(file);
    }
}

std::size_t threads_of_this_process() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A reading thread outlives its reading and serves the next one: readings
// one after another start no thread after the first, two at once need at
// most one more, and each reading gets every byte of its own file.
TEST(ReadAhead, AReadingAfterAReadingStartsNoThread) {
    scratch_dir dir;
    const std::string a = pattern_bytes(5 * 4096 + 7), b(3 * 4096, 'b');
    write_file("a.bin", a);
    write_file("b.bin", b);
    std::FILE* file_a = std::fopen("a.bin", "rb");
    std::FILE* file_b = std::fopen("b.bin", "rb");
    auto read_file = [](std::FILE* file, const std::string& bytes) {
        std::rewind(file);
        read_ahead* ahead = read_ahead_open(file, 4096, 2, true);
        EXPECT_TRUE(read_ahead_threaded(ahead));
        EXPECT_EQ(read_all(ahead, 4096, 80).bytes, bytes);
        read_ahead_close(ahead);
    };
    read_ahead* ahead_a = read_ahead_open(file_a, 4096, 2, true);
    const std::size_t while_reading = threads_of_this_process();
    EXPECT_EQ(read_all(ahead_a, 4096, 80).bytes, a);
    read_ahead_close(ahead_a);
    EXPECT_EQ(threads_of_this_process(), while_reading);   // its thread waits for the next reading
    for (int i = 0; i < 5; ++i) read_file(i % 2 ? file_a : file_b, i % 2 ? a : b);
    EXPECT_EQ(threads_of_this_process(), while_reading);

    std::rewind(file_a);
    ahead_a = read_ahead_open(file_a, 4096, 2, true);
    read_ahead* ahead_b = read_ahead_open(file_b, 4096, 2, true);
    EXPECT_TRUE(read_ahead_threaded(ahead_a) && read_ahead_threaded(ahead_b));
    const std::size_t two_at_once = threads_of_this_process();
    EXPECT_LE(two_at_once, while_reading + 1);
    EXPECT_EQ(read_all(ahead_b, 4096, 80).bytes, b);
    EXPECT_EQ(read_all(ahead_a, 4096, 80).bytes, a);
    read_ahead_close(ahead_a);
    read_ahead_close(ahead_b);
    read_file(file_a, a);
    EXPECT_EQ(threads_of_this_process(), two_at_once);
    std::fclose(file_a);
    std::fclose(file_b);
}

TEST(ReadAhead, AStreamWithoutADescriptorIsReadWithoutAThread) {
    char bytes[] = "S one\r\nF 1\r\n";
    std::FILE* file = fmemopen(bytes, sizeof bytes - 1, "rb");
    ASSERT_NE(file, nullptr);
    read_ahead* ahead = read_ahead_open(file, 5, 3, true);
    EXPECT_FALSE(read_ahead_threaded(ahead));
    const read_result got = read_all(ahead, 5, 2);
    EXPECT_EQ(got.bytes, std::string(bytes));
    EXPECT_TRUE(got.shapes_right);
    read_ahead_close(ahead);
    std::fclose(file);
}

}  // namespace
