// The growing log's index: after every append, in pieces that cut lines
// anywhere, the incremental index holds exactly the entries and counts that
// the index engine makes of the whole file in one pass, and the hash of its
// first bytes is theirs; a log cut short, rewritten at its start or replaced
// under its name is indexed anew; and an append costs a scan of the new
// bytes, not of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "station.h"
#include "station_index.h"
#include "test_support/scratch_dir.h"

namespace {

const std::string velk_sim = std::string(VELK_BUILD_DIR) + "/velk-sim";

struct full_index {
    std::vector<station_item> items;
    log_index_counts counts;
};

full_index index_in_one_pass(const std::string& path) {
    full_index result;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    log_index_build build;
    build_log_index(file, build);
    for (const item_entry* e = build.head; e; e = item_next(e)) {
        station_item item{};
        item.pos = e->pos;
        std::memcpy(item.text, e->text, sizeof item.text);
        result.items.push_back(item);
    }
    result.counts = build.counts;
    item_list_free(&build.head);
    std::fclose(file);
    return result;
}

void expect_same(const station_index& index, const std::string& path) {
    const full_index whole = index_in_one_pass(path);
    ASSERT_EQ(index.items(), whole.items.size());
    for (std::size_t n = 1; n <= whole.items.size(); ++n) {
        ASSERT_EQ(static_cast<std::int64_t>(index.item(n).pos), static_cast<std::int64_t>(whole.items[n - 1].pos))
            << "item " << n;
        ASSERT_STREQ(index.item(n).text, whole.items[n - 1].text) << "item " << n;
    }
    EXPECT_EQ(index.counts().items, whole.counts.items);
    EXPECT_EQ(index.counts().real_fish, whole.counts.real_fish);
    EXPECT_EQ(index.counts().dummy_fish, whole.counts.dummy_fish);
    EXPECT_EQ(index.counts().events, whole.counts.events);
}

std::string read_file(const std::string& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

void append(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Lines where the position rule matters: headers within eight lines after
// an end line (drawn from the line after it) and farther away, an end line
// right before a header, other lines, CR-less lines, a long line.
std::string rule_fixture() {
    std::string s;
    s += "S 0001 08:00:01 +010 Ch 1   17 \r\n";
    s += "D ABCD\r\n";
    s += "F1\r\n";
    for (int i = 0; i < 3; ++i) s += "D AB\r\n";
    s += "S 0002 08:00:02 +010 Ch 2 E 17 \r\n";   // 4 lines after the end line
    s += "F2\r\n";
    for (int i = 0; i < 8; ++i) s += "x other\r\n";
    s += "S 0003 08:00:03 +010 Ch 3   17*\r\n";   // 9 lines after: its own line
    s += "F3\n";
    s += "S 0004 08:00:04 +010 Ch 4   17 \r\n";   // right after an end line
    s += std::string(3000, 'D') + "\r\n";
    s += "F4\r\n";
    s += "S 0005 08:00:05 +010 Ch 1   17 ";      // the last line, no LF yet
    return s;
}

TEST(station_index, appends_cut_anywhere_match_a_whole_scan) {
    scratch_dir dir;
    ASSERT_EQ(std::system((velk_sim + " --quiet --file sim.log --items 300 --seed 3").c_str()), 0);
    const std::string content = read_file("sim.log") + rule_fixture() + "\r\n" + rule_fixture();
    std::remove("sim.log");
    const int fd_out = ::open("grow.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_out, 0);
    ::close(fd_out);
    const int fd = ::open("grow.log", O_RDONLY);
    station_index index;
    std::mt19937 random(7);
    std::size_t at = 0;
    int refreshes = 0;
    while (at < content.size()) {
        // Pieces from a byte to a few blocks; sometimes exactly to a line end.
        std::size_t n = 1 + random() % (random() % 4 == 0 ? 9000 : 300);
        if (random() % 5 == 0) {
            const std::size_t lf = content.find('\n', at);
            if (lf != std::string::npos) n = lf + 1 - at;
        }
        n = std::min(n, content.size() - at);
        append("grow.log", content.substr(at, n));
        at += n;
        station_index::change what;
        ASSERT_TRUE(index.refresh(fd, &what));
        EXPECT_EQ(what, refreshes == 0 ? station_index::change::anew : station_index::change::grown);
        ++refreshes;
        SCOPED_TRACE("after " + std::to_string(at) + " bytes");
        expect_same(index, "grow.log");
        if (::testing::Test::HasFatalFailure()) break;
    }
    EXPECT_GT(refreshes, 100);
    station_index::change what;
    ASSERT_TRUE(index.refresh(fd, &what));
    EXPECT_EQ(what, station_index::change::none);
    EXPECT_EQ(index.size(), static_cast<std::int64_t>(content.size()));
    ::close(fd);
}

TEST(station_index, the_hash_is_of_the_first_bytes_as_they_grow) {
    scratch_dir dir;
    std::string content;
    while (content.size() < 3 * station_index::head_bytes) content += rule_fixture() + "\r\n";
    const int fd_out = ::open("grow.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_out, 0);
    ::close(fd_out);
    const int fd = ::open("grow.log", O_RDONLY);
    station_index index;
    // Sizes below the head, to exactly it, across it and beyond.
    const std::size_t sizes[] = {100, 2000, station_index::head_bytes, station_index::head_bytes + 1, 3000 + station_index::head_bytes,
                                 content.size()};
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        append("grow.log", content.substr(at, size - at));
        at = size;
        ASSERT_TRUE(index.refresh(fd));
        EXPECT_EQ(index.head_hash(), sha256_hex(content.substr(0, std::min(size, station_index::head_bytes))))
            << "at " << size << " bytes";
    }
    ::close(fd);
}

TEST(station_index, items_past_the_first_chunk_of_entries_are_found_by_number) {
    scratch_dir dir;
    // Header lines alone, enough to fill the engine's first chunk of
    // entries and go on in the next ones; appended in pieces that end
    // inside a line, one of them across a chunk's end.
    std::string content;
    const std::size_t lines = 2 * item_chunk_capacity + 1000;
    for (std::size_t i = 0; i < lines; ++i) content += "S " + std::to_string(1000 + i % 9000) + " 08:00:01 +010 Ch 1   17 \r\n";
    const int fd_out = ::open("grow.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_out, 0);
    ::close(fd_out);
    const int fd = ::open("grow.log", O_RDONLY);
    station_index index;
    const std::size_t cuts[] = {content.size() / 3 + 5, content.size() / 2 + 17, content.size()};
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        append("grow.log", content.substr(at, cut - at));
        at = cut;
        ASSERT_TRUE(index.refresh(fd));
        SCOPED_TRACE("after " + std::to_string(at) + " bytes");
        expect_same(index, "grow.log");
    }
    EXPECT_EQ(index.items(), lines);
    ::close(fd);
}

TEST(station_index, an_append_scans_the_new_bytes_only) {
    scratch_dir dir;
    ASSERT_EQ(std::system((velk_sim + " --quiet --file big.log --bytes 4000000 --items 100000").c_str()), 0);
    const std::string content = read_file("big.log");
    const std::size_t first = content.rfind('\n', content.size() / 2) + 1;
    {
        std::FILE* f = std::fopen("grow.log", "wb");
        std::fwrite(content.data(), 1, first, f);
        std::fclose(f);
    }
    const int fd = ::open("grow.log", O_RDONLY);
    station_index index;
    ASSERT_TRUE(index.refresh(fd));
    const std::int64_t before = index.bytes_scanned();
    EXPECT_EQ(before, static_cast<std::int64_t>(first));
    append("grow.log", content.substr(first));
    ASSERT_TRUE(index.refresh(fd));
    const std::int64_t added = static_cast<std::int64_t>(content.size() - first);
    // The new bytes and the dozen lines before them, no more.
    EXPECT_LE(index.bytes_scanned() - before, added + 4096);
    expect_same(index, "grow.log");
    ::close(fd);
}

TEST(station_index, a_log_cut_short_or_rewritten_is_indexed_anew) {
    scratch_dir dir;
    ASSERT_EQ(std::system((velk_sim + " --quiet --file a.log --items 60 --seed 1").c_str()), 0);
    ASSERT_EQ(std::system((velk_sim + " --quiet --file b.log --items 40 --seed 2").c_str()), 0);
    const std::string a = read_file("a.log"), b = read_file("b.log");
    {
        std::FILE* f = std::fopen("log", "wb");
        std::fwrite(a.data(), 1, a.size(), f);
        std::fclose(f);
    }
    const int fd = ::open("log", O_RDONLY);
    station_index index;
    ASSERT_TRUE(index.refresh(fd));
    const std::string first_hash = index.head_hash();
    EXPECT_EQ(first_hash, sha256_hex(a.substr(0, 4096)));

    struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", a.substr(0, a.size() / 3)},
        {"another log, longer", b + b + b},
        {"first bytes changed, same length grown", "X" + (b + b + b).substr(1) + "S 0099 08:00:00 +001 Ch 1   1 \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten in place (the descriptor stays that of the file).
        std::FILE* f = std::fopen("log", "r+b");
        ASSERT_EQ(::ftruncate(fileno(f), 0), 0);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        station_index::change what;
        ASSERT_TRUE(index.refresh(fd, &what));
        EXPECT_EQ(what, station_index::change::anew);
        expect_same(index, "log");
        EXPECT_EQ(index.head_hash(), sha256_hex(c.bytes.substr(0, 4096)));
    }
    ::close(fd);
}

TEST(station_index, a_log_replaced_under_its_name_is_read_from_the_new_file) {
    scratch_dir dir;
    ASSERT_EQ(std::system((velk_sim + " --quiet --file velk.log --items 50 --seed 1").c_str()), 0);
    ASSERT_EQ(std::system((velk_sim + " --quiet --file new.tmp --items 80 --seed 9").c_str()), 0);
    station folder;
    std::string problem;
    ASSERT_TRUE(folder.open(".", problem)) << problem;
    auto log = folder.log("velk.log");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->index.items(), 50u);
    const std::uint64_t generation = log->generation.load();
    ASSERT_EQ(std::rename("new.tmp", "velk.log"), 0);
    log = folder.log("velk.log");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->index.items(), 80u);
    EXPECT_NE(log->generation.load(), generation);
    expect_same(log->index, "velk.log");
    std::remove("velk.log");
    EXPECT_FALSE(folder.log("velk.log"));
}

}  // namespace
