// The counter's lines: kinds, header and end fields, sample pairs, and the
// log reader's lines and offsets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "logging/counter_record.h"
#include "plot_fixture.h"
#include "test_support/scratch_dir.h"

namespace {

// Runs one line through the cursor to its end. No length is passed along, so the line's own NUL
// has to stop the pairs.
std::vector<counter_sample> samples_of(const char* line) {
    std::vector<counter_sample> out;
    sample_cursor cursor = sample_cursor_of(line);
    counter_sample s;
    while (next_sample(cursor, s)) out.push_back(s);
    return out;
}

TEST(CounterRecord, SamplePairsDecodeChannelAndSignedValue) {
    // The channel is bits 5 and 4 of h. The value is a signed byte with h's low nibble on top and
    // l's low nibble below: 0x6F, 0x39 gives channel 2 and 0xF9, which is -7. The last two rows
    // are the ends of the range, 0x80 = -128 and 0x7F = 127.
    struct {
        unsigned char h, l;
        int channel, value;
    } cases[] = {
        {0x41, 0x33, 0, 19},  {0x6F, 0x39, 2, -7}, {0x5F, 0x46, 1, -10},
        {0x70, 0x30, 3, 0},   {0x4F, 0x3F, 0, -1},
        {0xFF, 0xF0, 3, -16},   // bits 7, 6 of h and 7..4 of l carry nothing
        {0x08, 0x00, 0, -128},
        {0x07, 0x0F, 0, 127},
    };
    for (const auto& c : cases) {
        counter_sample s = decode_sample_pair(c.h, c.l);
        EXPECT_EQ(s.channel, c.channel) << std::hex << int(c.h) << " " << int(c.l);
        EXPECT_EQ(s.value, c.value) << std::hex << int(c.h) << " " << int(c.l);
    }
}

TEST(CounterRecord, DataLinePairsAndTheOddLengthRule) {
    // Pairs start at index 2, behind the "D ". "A3" is 0x41, 0x33, so channel 0 and 0x13 = 19. The
    // "B" left over is 0x42 and still counts as a sample: 0x20 = 32.
    auto odd = samples_of("D A3B");
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0].channel, 0);
    EXPECT_EQ(odd[0].value, 19);
    EXPECT_EQ(odd[1].channel, 0);
    EXPECT_EQ(odd[1].value, 32);   // the lone B with low nibble 0

    // Lines that end before index 2 or right at it hold no pair; the cursor must not step over the
    // NUL to look for one.
    EXPECT_TRUE(samples_of("D").empty());
    EXPECT_TRUE(samples_of("D ").empty());
    EXPECT_TRUE(samples_of("").empty());
    // Ten characters follow the "D ", the same bytes as the first five rows of the decode table
    // above.
    EXPECT_EQ(samples_of("D A3o9_Fp0O?").size(), 5u);
}

// Case counts, and an empty line is an ordinary input here: its first character is the NUL, which
// makes it an "other" line.
TEST(CounterRecord, LineKindsByFirstCharacter) {
    EXPECT_EQ(counter_line_kind_of("S 0001"), counter_header_line);
    EXPECT_EQ(counter_line_kind_of("D A3"), counter_data_line);
    EXPECT_EQ(counter_line_kind_of("F 1"), counter_end_line);
    EXPECT_EQ(counter_line_kind_of(""), counter_other_line);
    EXPECT_EQ(counter_line_kind_of("s 0001"), counter_other_line);
    EXPECT_EQ(counter_line_kind_of("X"), counter_other_line);
}

TEST(CounterRecord, HeaderFieldsAndMarks) {
    // The arguments are the item number, the channel digit, the event mark and the character at
    // position 31. Channels come back counted from 0, so digit 2 reads as channel 1 and digit 4 as
    // channel 3.
    std::string real = header(1, 2);
    std::string event = header(2, 4, true);
    std::string dummy = header(3, 1, false, '*');
    std::string both = header(4, 3, true, '*');
    std::string other = header(5, 1, false, 'x');
    EXPECT_EQ(header_channel(real.c_str()), 1);
    EXPECT_EQ(header_channel(event.c_str()), 3);
    EXPECT_TRUE(header_is_real_fish(real.c_str()));
    EXPECT_FALSE(header_is_event(real.c_str()) || header_is_dummy(real.c_str()));
    EXPECT_TRUE(header_is_event(event.c_str()));
    EXPECT_FALSE(header_is_real_fish(event.c_str()));   // "E" with a blank at 31 is no fish
    EXPECT_TRUE(header_is_dummy(dummy.c_str()));
    EXPECT_TRUE(header_is_event(both.c_str()) && header_is_dummy(both.c_str()));
    // An 'x' at position 31 is neither the blank of a real fish nor the '*' of a dummy, so such a
    // header belongs to none of the three kinds.
    EXPECT_FALSE(header_is_real_fish(other.c_str()) || header_is_dummy(other.c_str()) ||
                 header_is_event(other.c_str()));
}

TEST(CounterRecord, ChannelDigitsOutsideOneToFourAreRefused) {
    // The end digit is at position 2 and the header digit at position 24; -1 means refused. The
    // header column is compared for "S" lines only, so its -1 in the "F" rows is just a filler.
    struct {
        std::string line;
        int header, end;
    } cases[] = {
        {"F 1", -1, 0},
        {"F 4 0001", -1, 3},
        {"F 0", -1, -1},
        {"F 5", -1, -1},
        {"F 9", -1, -1},
        {"F", -1, -1},    // too short: the digit's position lies past the end
        {"F ", -1, -1},
        {header(1, 0), -1, -1},
        {header(1, 5), -1, -1},
        {"S 0001 08:00:01 +035 Ch", -1, -1},   // ends before position 24
    };
    for (const auto& c : cases) {
        // end_channel is asked about the header lines too: position 2 of those is the first digit
        // of the item number, a '0', which is refused like any other digit outside 1 to 4.
        EXPECT_EQ(end_channel(c.line.c_str()), c.end) << c.line;
        if (c.line[0] == 'S') {
            EXPECT_EQ(header_channel(c.line.c_str()), c.header) << c.line;
        }
    }
    // A short line never reads behind its NUL, whatever the buffer holds there.
    char buffer[40] = "S short";
    // The text ends at index 7. These bytes behind it would read as channel 1, an event and a
    // dummy if a function went to its position without checking for the NUL on the way.
    buffer[24] = '2', buffer[26] = 'E', buffer[31] = '*';
    EXPECT_EQ(header_channel(buffer), -1);
    EXPECT_FALSE(header_is_event(buffer));
    EXPECT_FALSE(header_is_dummy(buffer));
}

// One line as the reader gave it. length is the view's own count and can exceed text, which is cut
// to the copy buffer.
struct read_line {
    std::string text;
    long long start, next;
    bool has_lf;
    std::size_t length;
};

// The ways a reader reads its blocks: plainly, and with a thread reading
// ahead, in its own large blocks and in small ones that lines cross often.
struct read_way {
    const char* what;
    // In order: whether a thread reads ahead, the block size (0 leaves it to the reader) and the
    // number of buffers.
    log_reader_options options;
};
const read_way read_ways[] = {
    {"plain", {}},
    {"ahead", {true, 0, log_ahead_buffers}},
    {"ahead in blocks of 1000", {true, 1000, 2}},
};

// Reads from byte offset from to the end of the file. The reader picks up at the position the
// fseek leaves, and the starts it reports must still be file offsets.
std::vector<read_line> read_all(const char* name, long long from = 0, const log_reader_options& options = {}) {
    std::FILE* file = std::fopen(name, "rb");
    std::fseek(file, from, SEEK_SET);
    // Held by pointer so that it can be destroyed ahead of fclose; a plain local would live until
    // the function returns, with a read-ahead thread possibly still using the closed file.
    auto reader = std::make_unique<log_reader>();
    log_reader_start(*reader, file, options);
    std::vector<read_line> out;
    log_line_view view;
    while (log_reader_next(*reader, view)) {
        char text[80];
        // Room for 79 characters and the NUL; longer lines lose their tail here, while view.length
        // is stored uncut by this copy.
        copy_line_text(view, text, sizeof text);
        out.push_back({text, view.start, view.next, view.has_lf, view.length});
    }
    reader.reset();   // stopped before the file is closed
    std::fclose(file);
    return out;
}

void write_bytes(const char* name, const std::string& bytes) {
    // Binary mode, so the line ends reach the disk exactly as given and the offsets worked out by
    // the tests hold on any platform.
    std::FILE* file = std::fopen(name, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

TEST(LogReader, LinesAndOffsetsWhateverTheLineEnds) {
    scratch_dir dir;
    // Mixed line ends: "S one" and CR LF take bytes 0 to 6, "D A3" with a bare LF takes 7 to 11,
    // so the third line starts at 12. The last line has no LF; its next is the file's length, 23.
    write_bytes("a.log", "S one\r\nD A3\nF 1\r\n\r\nlast");
    for (const auto& way : read_ways) {
    SCOPED_TRACE(way.what);
    auto lines = read_all("a.log", 0, way.options);
    ASSERT_EQ(lines.size(), 5u);
    struct {
        const char* text;
        long long start, next;
        bool has_lf;
    } expected[] = {
        {"S one", 0, 7, true}, {"D A3", 7, 12, true}, {"F 1", 12, 17, true}, {"", 17, 19, true}, {"last", 19, 23, false},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
        EXPECT_EQ(lines[i].start, expected[i].start) << i;
        EXPECT_EQ(lines[i].next, expected[i].next) << i;
        EXPECT_EQ(lines[i].has_lf, expected[i].has_lf) << i;
    }
    // Started in the middle, offsets still count from the file's start.
    auto tail = read_all("a.log", 12, way.options);
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(tail[0].text, "F 1");
    EXPECT_EQ(tail[0].start, 12);
    }
}

TEST(LogReader, LongLinesAreCutNeverSplit) {
    scratch_dir dir;
    // A cut line of 80 characters without its CR, an overlong one that
    // looks like a header in its tail, and lines longer than the reader's
    // whole block: each stays one line.
    std::string eighty(80, 'D');
    // Split after 92 characters, the rest of this line would begin with "F 1" and pass for an end
    // line.
    std::string tricky = "D " + std::string(90, 'A') + "F 1 hidden";
    // Longer than one block by 100 characters, so the line's end turns up only after at least one
    // more block is read; huge2 spans three whole blocks.
    std::string huge(log_block_size + 100, 'x');
    std::string huge2(3 * log_block_size, 'y');
    std::string bytes = eighty + "\n" + tricky + "\r\n" + huge + "\r\nF 2\r\n" + huge2 + "\nS tail";
    write_bytes("long.log", bytes);
    for (const auto& way : read_ways) {
    SCOPED_TRACE(way.what);
    auto lines = read_all("long.log", 0, way.options);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].text, std::string(79, 'D'));   // 79 characters fit the 80-byte buffer
    EXPECT_EQ(lines[1].text.substr(0, 4), "D AA");
    EXPECT_EQ(lines[1].length, tricky.size());
    EXPECT_EQ(lines[2].text, std::string(79, 'x'));
    EXPECT_EQ(lines[2].length, log_keep_room);   // the most a reader is given
    EXPECT_EQ(lines[3].text, "F 2");
    EXPECT_EQ(lines[3].start, static_cast<long long>(eighty.size() + 1 + tricky.size() + 2 + huge.size() + 2));
    EXPECT_EQ(lines[4].next, static_cast<long long>(bytes.size() - 6));
    EXPECT_EQ(lines[5].text, "S tail");
    EXPECT_EQ(lines[5].start, static_cast<long long>(bytes.size() - 6));
    EXPECT_FALSE(lines[5].has_lf);
    }
}

TEST(LogReader, ANulByteEndsTheText) {
    scratch_dir dir;
    // The length of 14 is needed, since a string built from the literal alone would stop at the
    // NUL. That byte ends the text but not the line: the next line starts at 9, after the CR LF.
    write_bytes("nul.log", std::string("S ab\0cd\r\nF 1\r\n", 14));
    auto lines = read_all("nul.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "S ab");
    EXPECT_EQ(lines[1].start, 9);
}

}  // namespace

namespace {

// Every line that starts with "S" or "F", as a plain split of the bytes at
// LF finds it, against the reader's block scan.
TEST(LogReader, HeaderAndEndLinesFoundByTheBlockScan) {
    scratch_dir dir;
    // Each shape has a fixed seed, so a failure comes back with the same bytes on the same C
    // library.
    struct shape {
        const char* what;
        unsigned seed;
        int lines;
        int longest;
        const char* ending;
        bool final_lf;
    } shapes[] = {
        {"short lines, many hits per block", 1, 200000, 6, "\r\n", true},
        {"log-like lines, LF alone", 2, 60000, 90, "\n", true},
        {"some lines longer than a block", 3, 400, 3 * static_cast<int>(log_block_size), "\r\n", false},
        {"empty lines and single characters", 4, 100000, 2, "\n", false},
    };
    // The wide scan and the portable one; and the wide one over blocks read
    // ahead, large ones (several scan windows each) and small ones.
    struct scan_way {
        const char* what;
        bool portable;
        log_reader_options options;
    } ways[] = {
        {"wide scan", false, {}},
        {"portable scan", true, {}},
        {"wide scan, read ahead", false, {true, 0, log_ahead_buffers}},
        {"wide scan, read ahead in blocks of 1000", false, {true, 1000, 2}},
    };
    // Every way runs over every shape, 16 runs in all. The srand inside the loop gives each way
    // the same file for a given shape.
    for (const auto& way : ways)
    for (const auto& sh : shapes) {
        const bool portable = way.portable;
        std::srand(sh.seed);
        std::string bytes;
        struct expected_line {
            long long number, start, next;
            std::string text;
        };
        std::vector<expected_line> expected;
        const std::string ending = sh.ending;
        for (int n = 1; n <= sh.lines; ++n) {
            const int length = std::rand() % (sh.longest + 1);
            std::string text;
            // Half of the picks are 'S' or 'F', and both letters also occur inside the lines,
            // where the scan must pass over them: only a letter at the start of a line counts.
            const char firsts[] = "SFDx S";
            if (length > 0) text += firsts[std::rand() % 6];
            for (int k = 1; k < length; ++k) text += static_cast<char>("SF DA3"[std::rand() % 6]);
            const long long start = static_cast<long long>(bytes.size());
            const bool last = n == sh.lines;
            // With final_lf false the last line ends at the end of the file, and its next is the
            // file's length.
            bytes += text + (last && !sh.final_lf ? "" : ending);
            if (!text.empty() && (text[0] == 'S' || text[0] == 'F')) {
                // Cut as copy_line_text cuts it for the 80-byte buffer below, so that the two
                // texts can be compared.
                std::string kept = text.substr(0, 79);
                // n counts all lines, not just the hits, and bytes already includes this line's
                // end, so its size is the start of the next line.
                expected.push_back({n, start, static_cast<long long>(bytes.size()), kept});
            }
        }
        write_bytes("scan.log", bytes);
        std::FILE* file = std::fopen("scan.log", "rb");
        auto reader = std::make_unique<log_reader>();
        log_reader_start(*reader, file, way.options);
        // Chosen after log_reader_start and before the first line is asked for, so that one pass
        // runs on one kind of scan throughout. The second pass sets it again for the same reason.
        reader->portable_scan = portable;
        log_line_view view;
        std::int64_t number = 0;
        std::size_t found = 0;
        bool same = true;
        while (log_reader_next_starting(*reader, 'S', 'F', view, number)) {
            char text[80];
            copy_line_text(view, text, sizeof text);
            // A line too many has nothing to be compared with. As found stays equal to
            // expected.size() here, the count check after the loop would pass, and only same shows
            // the failure.
            if (found >= expected.size()) {
                same = false;
                break;
            }
            const auto& e = expected[found++];
            if (number != e.number || view.start != e.start || view.next != e.next || text != e.text) {
                ADD_FAILURE() << sh.what << ": line " << e.number << " at " << e.start << " found as line " << number
                              << " at " << view.start << ", next " << view.next << " (want " << e.next << "), text '"
                              << text << "'";
                same = false;
                break;
            }
        }
        EXPECT_TRUE(same) << sh.what << " (" << way.what << ")";
        EXPECT_EQ(found, expected.size()) << sh.what << " (" << way.what << ")";

        // The header lines alone, each with the end line most recent before
        // it, as the same split gives them.
        std::rewind(file);
        log_reader_start(*reader, file, way.options);
        reader->portable_scan = portable;
        // The pointers go into expected, which must not grow from here on.
        std::vector<std::pair<const expected_line*, const expected_line*>> headers;   // header, end line before
        const expected_line* last_end = nullptr;
        for (const auto& e : expected) {
            if (e.text[0] == 'F') last_end = &e;
            else headers.push_back({&e, last_end});
        }
        // Starts as zeros, which is what the comparison wants as long as no end line has come by.
        log_other_line end_before{};
        found = 0;
        // number still holds the last value of the first pass, yet the lines are expected to count
        // from 1 again: the reader has to number them itself and not go on from what it is handed.
        while (log_reader_next_after(*reader, 'S', 'F', view, number, end_before)) {
            char text[80];
            copy_line_text(view, text, sizeof text);
            // Checked before the index is used; a header too many ends the test here.
            ASSERT_LT(found, headers.size()) << sh.what;
            const auto [e, end] = headers[found++];
            const long long end_number = end ? end->number : 0, end_next = end ? end->next : 0;
            if (number != e->number || view.start != e->start || view.next != e->next || text != e->text ||
                end_before.line_number != end_number || end_before.next != end_next) {
                ADD_FAILURE() << sh.what << " (" << way.what << ")" << ": header at line " << e->number
                              << " found as line " << number << " at " << view.start << ", end line before it "
                              << end_before.line_number << " (want " << end_number << "), its next "
                              << end_before.next << " (want " << end_next << ")";
                break;
            }
        }
        EXPECT_EQ(found, headers.size()) << sh.what << " (" << way.what << ")";
        // The reader lives to the end of the loop body, past the fclose, so it is stopped by hand
        // first.
        log_reader_stop(*reader);
        std::fclose(file);
    }
}

}  // namespace
