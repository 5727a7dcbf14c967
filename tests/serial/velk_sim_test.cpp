// The counter simulator: the counter's line formats, interleaved items,
// pulse shapes, repeatable output, and its outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "test_support/scratch_dir.h"

namespace {

// Runs the simulator to its end and returns its text. The exit code is handed over only when the
// caller passes a place for it.
std::string run_sim(const std::vector<std::string>& args, int* code = nullptr) {
    int exit_code = 0;
    std::string text = child_run(built_program("velk-sim"), args, &exit_code);
    if (code) *code = exit_code;
    return text;
}

// Splits a log (lines ending CR LF) into the lines' texts.
std::vector<std::string> log_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF at " << at;
        // Leaving the loop here is needed because npos + 2 wraps round to 1, which would send the
        // search back near the start of the log. The unfinished tail is reported but not returned.
        if (end == std::string::npos) break;
        lines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// One item runs from its S header to its F line. A real fish has both marks blank; 'E' marks an
// event and '*' a dummy.
struct item_record {
    int channel = 0;
    char event_mark = ' ';
    char dummy_mark = ' ';
    std::vector<int> samples;
};

// Reads a stream as the counter's readers do and checks every rule of the
// line formats on the way; fills the items in order of their headers.
struct stream_reader {
    int channels;
    bool open[4] = {false, false, false, false};
    // Maps a channel to its latest item by index, not by pointer, because items grows and may move
    // its elements.
    int item_of[4] = {-1, -1, -1, -1};
    std::vector<item_record> items;
    // Counts sample pairs since the set of open channels last changed. It runs on across D lines,
    // so one moment may be split between two of them; only S and F lines reset it.
    std::size_t pairs_since_change = 0;
    int most_open = 0;

    explicit stream_reader(int channel_count) : channels(channel_count) {}

    // The list is in ascending channel order, which the D branch relies on as the order of samples
    // within a moment.
    std::vector<int> open_channels() const {
        std::vector<int> list;
        for (int ch = 0; ch < 4; ++ch)
            if (open[ch]) list.push_back(ch);
        return list;
    }
    // Every moment carries a sample of each open channel, so the set may
    // change only between moments.
    void expect_whole_moments(const std::string& line) const {
        // The remainder must be 0: with two channels open, 7 pairs leave 1 over, so one channel
        // lacks its last sample. With nothing open there is nothing to check, and the test for
        // zero also avoids a division by zero.
        std::size_t count = open_channels().size();
        if (count) {
            EXPECT_EQ(pairs_since_change % count, 0u) << line;
        }
    }

    // A failed ASSERT leaves only this function, so the caller has to look for a fatal failure
    // itself if it wants to stop at the first bad line.
    void read(const std::string& line) {
        ASSERT_FALSE(line.empty());
        switch (line[0]) {
        case 'S': {
            // The header has fixed columns: the channel digit, counted from 1, at index 24, the
            // event mark at 26, the dummy mark at 31 and a closing blank at 32. Checking the
            // length first keeps the fixed indexes within the line.
            ASSERT_EQ(line.size(), 33u) << line;
            EXPECT_EQ(line[1], ' ');
            int ch = line[24] - '1';
            ASSERT_TRUE(ch >= 0 && ch < channels) << line;
            EXPECT_FALSE(open[ch]) << "channel opened twice: " << line;
            EXPECT_TRUE(line[26] == 'E' || line[26] == ' ') << line;
            EXPECT_TRUE(line[31] == '*' || line[31] == ' ') << line;
            EXPECT_EQ(line[32], ' ') << line;
            // This has to run before the channel is marked open, because the pairs so far were
            // dealt out among the old set of channels.
            expect_whole_moments(line);
            open[ch] = true;
            item_record item;
            item.channel = ch;
            item.event_mark = line[26];
            item.dummy_mark = line[31];
            item_of[ch] = static_cast<int>(items.size());
            items.push_back(item);
            pairs_since_change = 0;
            most_open = std::max(most_open, static_cast<int>(open_channels().size()));
            break;
        }
        case 'D': {
            // After the two leading characters, 78 characters leave room for 76 / 2 = 38 sample
            // pairs.
            EXPECT_LE(line.size(), 78u) << line;
            ASSERT_GE(line.size(), 4u) << line;
            ASSERT_EQ(line.size() % 2, 0u) << line;
            std::vector<int> expected = open_channels();
            ASSERT_FALSE(expected.empty()) << "samples with no item open: " << line;
            for (std::size_t at = 2; at < line.size(); at += 2) {
                // Bits 4 and 5 of the first byte give the channel, and the low halves of the two
                // bytes form one signed sample. 0x5F 0x4E means channel index 1 and 0xFE, which is
                // -2. The unsigned casts stop a byte above 0x7F from turning negative first.
                unsigned h = static_cast<unsigned char>(line[at]);
                unsigned l = static_cast<unsigned char>(line[at + 1]);
                int ch = static_cast<int>((h >> 4) & 3);
                // Increasing channel order within a moment, every open channel.
                ASSERT_EQ(ch, expected[pairs_since_change % expected.size()]) << line;
                int value = static_cast<signed char>(((h & 0x0F) << 4) | (l & 0x0F));
                items[static_cast<std::size_t>(item_of[ch])].samples.push_back(value);
                ++pairs_since_change;
            }
            break;
        }
        case 'F': {
            int ch = line[2] - '1';
            ASSERT_TRUE(ch >= 0 && ch < 4 && open[ch]) << line;
            // As with a header, the check comes before the set changes: the closing channel still
            // counts towards the last moment.
            expect_whole_moments(line);
            open[ch] = false;
            pairs_since_change = 0;
            break;
        }
        default: ADD_FAILURE() << "not a counter line: " << line;
        }
    }
};

struct content_case {
    std::string seed;
    int channels;
};

class simulator_stream : public ::testing::TestWithParam<content_case> {};

TEST_P(simulator_stream, keeps_the_line_formats_and_interleaves_items) {
    const content_case& c = GetParam();
    // Writing to "-" sends the log to standard output, where run_sim collects it.
    std::string log = run_sim({"--file", "-", "--items", "80", "--seed", c.seed, "--channels", std::to_string(c.channels)});
    stream_reader reader(c.channels);
    for (const std::string& line : log_lines(log)) {
        reader.read(line);
        // Stops at the first malformed line; otherwise the reader would go on with a wrong idea of
        // which channels are open and report errors that merely follow from it.
        if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_EQ(reader.items.size(), 80u);
    EXPECT_TRUE(reader.open_channels().empty()) << "every item ends";
    // A single channel cannot overlap with itself, since a second header on an open channel is
    // already an error, so the check needs at least two.
    if (c.channels > 1) {
        EXPECT_GE(reader.most_open, 2) << "items overlap";
    }

    std::map<std::string, int> kinds;
    for (const item_record& item : reader.items) {
        kinds[item.event_mark == 'E' ? "event" : item.dummy_mark == '*' ? "dummy" : "real"]++;
        EXPECT_GE(item.samples.size(), 10u);
        EXPECT_LE(item.samples.size(), 400u);
    }
    // Looking up a kind that never occurred adds it with a count of 0, so a missing kind fails the
    // comparison instead of throwing.
    EXPECT_GT(kinds["real"], 0);
    EXPECT_GT(kinds["dummy"], 0);
    EXPECT_GT(kinds["event"], 0);
}

INSTANTIATE_TEST_SUITE_P(seeds_and_channels, simulator_stream,
                         ::testing::Values(content_case{"1", 4}, content_case{"7", 2}, content_case{"42", 1},
                                           content_case{"123456789", 3}),
                         [](const auto& param_info) {
                             return "seed_" + param_info.param.seed + "_channels_" +
                                    std::to_string(param_info.param.channels);
                         });

TEST(simulator_pulses, real_fish_are_smooth_pulses_of_either_sign_and_varying_size) {
    std::string log = run_sim({"--file", "-", "--items", "150", "--seed", "9"});
    stream_reader reader(4);
    for (const std::string& line : log_lines(log)) reader.read(line);
    // Samples are signed bytes, so a size is at most 128 and the first real fish is sure to
    // replace the starting 1000.
    int positive = 0, negative = 0, smallest = 1000, largest = 0;
    for (const item_record& item : reader.items) {
        if (item.event_mark == 'E' || item.dummy_mark == '*') continue;
        ASSERT_GE(item.samples.size(), 60u);
        // The comparison uses magnitudes but the iterator points at the original sample, so its
        // sign still tells a positive pulse from a negative one.
        auto peak = std::max_element(item.samples.begin(), item.samples.end(),
                                     [](int a, int b) { return std::abs(a) < std::abs(b); });
        int size = std::abs(*peak);
        smallest = std::min(smallest, size);
        largest = std::max(largest, size);
        (*peak > 0 ? positive : negative)++;
        // Smooth: neighbouring samples differ little next to the pulse's size.
        int steepest = 0;
        for (std::size_t i = 1; i < item.samples.size(); ++i)
            steepest = std::max(steepest, std::abs(item.samples[i] - item.samples[i - 1]));
        // The allowed step grows with the pulse: a peak of 100 permits 58 and a peak of 20 permits
        // 18. The fixed 8 leaves small pulses some room.
        EXPECT_LE(steepest, size / 2 + 8);
        // It starts and ends near the base line.
        EXPECT_LE(std::abs(item.samples.front()), 8);
        EXPECT_LE(std::abs(item.samples.back()), 8);
    }
    EXPECT_GT(positive, 0);
    EXPECT_GT(negative, 0);
    EXPECT_GT(largest - smallest, 40);
}

TEST(simulator_output, the_same_seed_gives_the_same_bytes) {
    std::string first = run_sim({"--file", "-", "--items", "30", "--seed", "5"});
    EXPECT_EQ(run_sim({"--file", "-", "--items", "30", "--seed", "5"}), first);
    // A different seed must change the output, or the equality above would also hold for a
    // simulator that ignores its seed.
    EXPECT_NE(run_sim({"--file", "-", "--items", "30", "--seed", "6"}), first);
    std::string raw = run_sim({"--file", "-", "--raw", "--items", "30", "--seed", "5"});
    // Raw output is the same log with the line feeds left out, so removing them from the normal
    // log must give identical bytes, ending in CR.
    std::string without_lf = first;
    without_lf.erase(std::remove(without_lf.begin(), without_lf.end(), '\n'), without_lf.end());
    EXPECT_EQ(raw, without_lf);
    EXPECT_EQ(raw.back(), '\r');
}

TEST(simulator_output, paced_output_takes_the_line_time) {
    auto start = std::chrono::steady_clock::now();
    std::string raw = run_sim({"--file", "-", "--raw", "--baud", "19200", "--gap", "0", "--items", "2"});
    // The measured time includes starting the process, which can only lengthen it, so just a lower
    // bound is tested. For 1920 bytes at 19200 baud the line time is 1 second and the bound 0.9.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 10 bits a character; pacing may run late, never early.
    EXPECT_GE(seconds, 0.9 * static_cast<double>(raw.size()) * 10 / 19200) << raw.size() << " bytes";
}

TEST(simulator_output, on_a_pty_it_prints_the_path_and_reports_keys_from_the_line) {
    // The simulator has to outlive its three items, because the keys are written after the last
    // one has been read. SIGTERM ends it later, and the exit code must still be 0.
    child_process sim = child_start(built_program("velk-sim"), {"--pty", "--fast", "--items", "3", "--hold"});
    std::string path = child_read_line(sim);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
    int line = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    std::string got;
    char buffer[256];
    while (std::count(got.begin(), got.end(), 'F') < 3) {
        ssize_t n = read(line, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got.find('\n'), std::string::npos) << "lines end in CR only";
    EXPECT_EQ(got.back(), '\r');
    ASSERT_EQ(write(line, "K\r", 2), 2);
    std::string errors;
    // The CR is sent after the K, so once its report is seen both keys have been handled and the
    // signal cannot cut them off.
    EXPECT_TRUE(child_read_until(sim.err, "velk-sim: received 0D\n", errors)) << errors;
    kill(sim.pid, SIGTERM);
    // What is left on the error stream is added to the part already read, because the wanted
    // messages may lie in either; the item summary is looked for in the joined text.
    errors += child_read_all(sim.err);
    EXPECT_EQ(child_wait(sim), 0);
    close(line);
    EXPECT_NE(errors.find("velk-sim: received 4B 'K'\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("velk-sim: received 0D\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("velk-sim: 3 items"), std::string::npos) << errors;
}

TEST(simulator_output, a_link_names_the_pty_while_it_runs) {
    scratch_dir folder;
    child_process sim = child_start(built_program("velk-sim"), {"--pty", "--link", "com1", "--quiet"});
    // The printed path is the sign that the link is in place: readlink follows at once, with no
    // further wait.
    std::string path = child_read_line(sim);
    char target[256] = "";
    ssize_t n = readlink("com1", target, sizeof target - 1);
    ASSERT_GT(n, 0);
    // readlink adds no terminating zero, so the text is built from the returned length.
    EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), path);
    kill(sim.pid, SIGTERM);
    // The link may be looked for only after the child has ended, since its removal is part of the
    // simulator's shutdown.
    child_wait(sim);
    EXPECT_NE(access("com1", F_OK), 0) << "removed at the end";
}

// The text in says is a fragment to be found in standard output or standard error, so a row need
// not tell which stream carries it.
struct usage_case {
    std::vector<std::string> args;
    int code;
    const char* says;
};

class simulator_usage : public ::testing::TestWithParam<usage_case> {};

TEST_P(simulator_usage, help_and_bad_options) {
    int code = 0;
    std::string errors;
    std::string out = child_run(built_program("velk-sim"), GetParam().args, &code, &errors);
    EXPECT_EQ(code, GetParam().code);
    EXPECT_NE((out + errors).find(GetParam().says), std::string::npos) << out << errors;
}

// Exit codes follow a pattern: 0 for help, 2 for options that are wrong or do not go together, and
// 1 when the options are sound but the device cannot be opened.
INSTANTIATE_TEST_SUITE_P(
    options, simulator_usage,
    ::testing::Values(usage_case{{"--help"}, 0, "--pty"}, usage_case{{}, 2, "give one of"},
                      usage_case{{"--pty", "--channels", "5"}, 2, "channels must be 1 to 4"},
                      usage_case{{"--pty", "--baud", "fast"}, 2, "bad baud rate"},
                      usage_case{{"--pty", "--file", "x"}, 2, "give one of"},
                      usage_case{{"--file", "-", "--link", "x"}, 2, "--link goes with --pty"},
                      usage_case{{"--pty", "--bogus"}, 2, "unknown option '--bogus'"},
                      usage_case{{"--device", "/nonexistent/tty"}, 1, "/nonexistent/tty: No such file"}),
    [](const auto& param_info) {
        // The options as the name: "--pty --baud fast" is pty_baud_fast.
        std::string name;
        // Runs of other characters shrink to one underscore and none is put first, as test names
        // allow only letters, digits and underscores. The arguments --file, -, --link, x give
        // file_link_x: the lone "-" adds nothing because the name already ends in an underscore.
        for (const auto& arg : param_info.param.args) {
            for (char ch : std::string(arg)) {
                const bool word = std::isalnum(static_cast<unsigned char>(ch));
                if (word) name += ch;
                else if (!name.empty() && name.back() != '_') name += '_';
            }
            if (!name.empty() && name.back() != '_') name += '_';
        }
        while (!name.empty() && name.back() == '_') name.pop_back();
        // The row without arguments leaves the name empty, which is not allowed as a test name.
        return name.empty() ? std::string("no_options") : name;
    });

}  // namespace
