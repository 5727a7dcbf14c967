// The data-line summary of velk-export: hand-worked lines through every way
// this processor offers, and random lines on which the vector ways must
// agree with the one-sample-at-a-time way, whatever lies behind the text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data_line.h"

namespace {

std::vector<data_line_way> ways() {
    std::vector<data_line_way> found;
    for (data_line_way way : {data_line_way::portable, data_line_way::sse2, data_line_way::avx2})
        if (data_line_way_available(way)) found.push_back(way);
    return found;
}

const char* name_of(data_line_way way) {
    switch (way) {
    case data_line_way::portable: return "portable";
    case data_line_way::sse2: return "sse2";
    case data_line_way::avx2: return "avx2";
    }
    return "?";
}

// The text at the start of a buffer as readable as the vector ways need,
// with `behind` filling the rest, so that bytes past the text are present
// but must not count.
struct padded_text {
    std::vector<char> bytes;
    padded_text(const std::string& text, char behind) : bytes(text.size() + data_line_readable, behind) {
        std::memcpy(bytes.data(), text.data(), text.size());
    }
};

struct channel_expect {
    int samples, peak, peak_moment;
};

struct line_case {
    const char* what;
    std::string text;
    int count, first_channel, last_channel, later_moments;
    channel_expect channel[4];
};

// Pairs by their two characters: "A3" channel 0 value 19, "o9" channel 2
// value -7, "_F" channel 1 value -10, "p0" channel 3 value 0, "O?" channel 0
// value -1; "B" alone with the text's end channel 0 value 32.
const line_case cases[] = {
    {"the five pairs of the record format", "D A3o9_Fp0O?", 5, 0, 0, 2,
     {{2, 19, 0}, {1, -10, 1}, {1, -7, 0}, {1, 0, 1}}},
    {"an odd length from position 2: the last h meets the end", "D A3B", 2, 0, 0, 1, {{2, 32, 1}, {}, {}, {}}},
    {"one or two characters: no sample", "D", 0, 0, 0, 0, {}},
    {"two characters", "D ", 0, 0, 0, 0, {}},
    {"channels 2 then 0: the 0 opens a moment", "D o9A3", 2, 2, 0, 1, {{1, 19, 1}, {}, {1, -7, 0}, {}}},
    {"a tie: the first of the farthest is the peak", "D @5O;@5", 3, 0, 0, 2, {{3, 5, 0}, {}, {}, {}}},
    {"-128 is farther than 127", "D G?H0", 2, 0, 0, 1, {{2, -128, 1}, {}, {}, {}}},
    {"a NUL byte ends the text", std::string("D A3A3\0A3A3", 11), 2, 0, 0, 1, {{2, 19, 0}, {}, {}, {}}},
    {"a NUL as the l of a pair ends the text after that h", std::string("D A3B\0A3", 8), 2, 0, 0, 1,
     {{2, 32, 1}, {}, {}, {}}},
    {"the peak late in a line of 39 pairs, the moment counted to it",
     "D " + std::string(2 * 37, '@') + "G?" + "@", 39, 0, 0, 38, {{39, 127, 37}, {}, {}, {}}},
    {"past 79 characters nothing counts", "D " + std::string(2 * 38, '@') + "G" + "?" + "H0H0", 39, 0, 0, 38,
     {{39, 112, 38}, {}, {}, {}}},
};

TEST(data_line, hand_worked_lines_in_every_way) {
    for (data_line_way way : ways()) {
        for (const line_case& c : cases) {
            SCOPED_TRACE(std::string(name_of(way)) + ": " + c.what);
            // Bytes behind the text that would count if they were read as pairs.
            padded_text text(c.text, 'G');
            data_line_summary s;
            summarise_data_line_by(way, text.bytes.data(), c.text.size(), s);
            EXPECT_EQ(s.count, c.count);
            if (c.count == 0) continue;
            EXPECT_EQ(s.first_channel, c.first_channel);
            EXPECT_EQ(s.last_channel, c.last_channel);
            EXPECT_EQ(s.later_moments, c.later_moments);
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE("channel " + std::to_string(k));
                EXPECT_EQ(s.channel[k].samples, c.channel[k].samples);
                EXPECT_EQ(s.channel[k].peak, c.channel[k].peak);
                EXPECT_EQ(s.channel[k].peak_moment, c.channel[k].peak_moment);
            }
        }
    }
}

TEST(data_line, vector_ways_agree_with_the_portable_one_on_random_lines) {
    std::mt19937 random(20261222);
    // Bytes the counter sends, and a few it never does (NUL, CR, LF, high bytes).
    const std::string usual = "@ABCDEFGHIJKLMNO0123456789:;<=>?PQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz";
    for (int round = 0; round < 20000; ++round) {
        const std::size_t length = random() % 96;
        std::string text = "D ";
        const bool strange = round % 10 == 0;
        while (text.size() < length) {
            const unsigned r = random();
            text += strange && r % 13 == 0 ? static_cast<char>(r >> 8) : usual[(r >> 8) % usual.size()];
        }
        text.resize(length);
        padded_text padded(text, static_cast<char>(random()));
        data_line_summary want, got;
        summarise_data_line_portable(text.data(), text.size(), want);
        for (data_line_way way : ways()) {
            summarise_data_line_by(way, padded.bytes.data(), text.size(), got);
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << name_of(way) << " on \"" << text << "\"";
        }
    }
}

}  // namespace
