// velk-export's line reader: the texts and offsets it gives must be those of
// the log's other readers (CR LF or LF alone, a last line without its LF, a
// line longer than the block), wherever the block's edges fall.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "log_lines.h"
#include "test_support/scratch_dir.h"

namespace {

struct line_seen {
    std::string text;
    std::int64_t start;
    bool operator==(const line_seen&) const = default;
};

std::vector<line_seen> read_lines(const std::string& path, std::int64_t from = 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    log_lines reader;
    log_lines_start(reader, fd, from);
    std::vector<line_seen> lines;
    log_line line;
    while (log_lines_next(reader, line)) lines.push_back({std::string(line.text, line.length), line.start});
    EXPECT_EQ(reader.error, 0);
    ::close(fd);
    return lines;
}

// What a reader with an 80-character buffer holds of each line: split at
// LF, the CR before an LF dropped, at most 79 characters.
std::vector<line_seen> expected_lines(const std::string& bytes, std::int64_t from = 0) {
    std::vector<line_seen> lines;
    std::size_t at = static_cast<std::size_t>(from);
    while (at < bytes.size()) {
        std::size_t lf = bytes.find('\n', at);
        const bool has_lf = lf != std::string::npos;
        if (!has_lf) lf = bytes.size();
        std::string text = bytes.substr(at, lf - at);
        if (has_lf && !text.empty() && text.back() == '\r') text.pop_back();
        if (text.size() > log_lines_text_limit) text.resize(log_lines_text_limit);
        lines.push_back({text, static_cast<std::int64_t>(at)});
        at = lf + 1;
    }
    return lines;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(log_lines, line_ends_and_a_last_line_without_its_lf) {
    scratch_dir dir;
    const std::string bytes = "S one\r\nD two\n\r\n\nD a\rb\r\nlast\r";
    write_file("a.log", bytes);
    const std::vector<line_seen> want = {{"S one", 0}, {"D two", 7}, {"", 13}, {"", 15},
                                         {"D a\rb", 16}, {"last\r", 23}};
    EXPECT_EQ(read_lines("a.log"), want);
    // From an offset inside the file, lines are counted from there.
    EXPECT_EQ(read_lines("a.log", 13), std::vector<line_seen>(want.begin() + 2, want.end()));
    EXPECT_EQ(read_lines("a.log", static_cast<std::int64_t>(bytes.size())), std::vector<line_seen>{});
}

TEST(log_lines, lines_across_the_blocks_edges_and_longer_than_a_block) {
    scratch_dir dir;
    std::mt19937 random(7);
    std::string bytes;
    // Lines of every length up to 90 around three block edges, a CR here
    // and there, then a line longer than two blocks, then more lines.
    while (bytes.size() < 3 * log_lines_block_size) {
        const std::size_t length = random() % 91;
        for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>('0' + random() % 40);
        bytes += random() % 4 ? "\r\n" : "\n";
    }
    bytes += "D long " + std::string(2 * log_lines_block_size + 17, 'x') + "\r\n";
    bytes += "F 1 after the long line\r\n";
    bytes += "S " + std::string(log_lines_block_size - 3, 'y') + "\n";   // exactly a block with its LF
    bytes += "D the end";
    write_file("b.log", bytes);
    const std::vector<line_seen> want = expected_lines(bytes);
    const std::vector<line_seen> got = read_lines("b.log");
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i + 1;
    // Started at a line far in, as a worker starts at its item.
    const std::int64_t from = want[want.size() / 2].start;
    EXPECT_EQ(read_lines("b.log", from), expected_lines(bytes, from));
}

TEST(log_lines, a_failed_read_is_reported) {
    scratch_dir dir;
    ASSERT_EQ(::mkdir("folder", 0755), 0);
    const int fd = ::open("folder", O_RDONLY);
    ASSERT_GE(fd, 0);
    log_lines reader;
    log_lines_start(reader, fd, 0);
    log_line line;
    EXPECT_FALSE(log_lines_next(reader, line));
    EXPECT_EQ(reader.error, EISDIR);
    ::close(fd);
}

}  // namespace
