// The record decoder on any file: the line reader, the wide line-start scan
// (both its processor-specific and its portable form) and the field readers,
// each also over blocks read ahead by a thread, small ones that long lines
// and line ends cross.
// The scans must find exactly the header and end lines that a plain line by
// line reading finds, at the same offsets, with the same numbers and texts;
// the field readers stay inside the line and the four channels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../common/fuzz_file.h"
#include "logging/counter_record.h"

namespace {

struct found_line {
    std::int64_t number, start, next;
    bool has_lf;
    std::string text;
    bool operator==(const found_line&) const = default;
};

void check_fields(const log_line_view& view) {
    char line[80];
    const std::size_t length = copy_line_text(view, line, sizeof line);
    if (length >= sizeof line || line[length] != '\0' || std::strlen(line) != length) std::abort();
    const int h = header_channel(line), e = end_channel(line);
    if (h < -1 || h > 3 || e < -1 || e > 3) std::abort();
    const header_marks marks = header_marks_of(line, length);
    if (marks.event != header_is_event(line) || marks.dummy != header_is_dummy(line) ||
        marks.real_fish != header_is_real_fish(line))
        std::abort();
    sample_cursor cursor = sample_cursor_of(line);
    counter_sample sample;
    std::size_t pairs = 0;
    while (next_sample(cursor, sample)) {
        if (sample.channel < 0 || sample.channel > 3 || sample.value < -128 || sample.value > 127) std::abort();
        ++pairs;
    }
    const std::size_t expected = length > 2 ? (length - 1) / 2 : 0;
    if (pairs != expected) std::abort();
}

// Blocks of 2 KiB, read ahead by a thread.
const log_reader_options small_blocks_ahead = {true, 2048, 2};

std::vector<found_line> by_lines(std::FILE* file, const log_reader_options& options = {}) {
    auto reader = std::make_unique<log_reader>();
    log_reader_start(*reader, file, options);
    std::vector<found_line> found;
    log_line_view view;
    std::int64_t number = 0, last_next = 0;
    while (log_reader_next(*reader, view)) {
        ++number;
        if (view.start != last_next || view.next < view.start) std::abort();   // no byte skipped or read twice
        last_next = view.next;
        check_fields(view);
        if (view.length > 0 && (view.text[0] == 'S' || view.text[0] == 'F'))
            found.push_back({number, view.start, view.next, view.has_lf, std::string(view.text, view.length)});
    }
    return found;
}

std::vector<found_line> by_scan(std::FILE* file, bool portable, const log_reader_options& options = {}) {
    auto reader = std::make_unique<log_reader>();
    log_reader_start(*reader, file, options);
    reader->portable_scan = portable;
    std::vector<found_line> found;
    log_line_view view;
    std::int64_t number = 0;
    while (log_reader_next_starting(*reader, 'S', 'F', view, number))
        found.push_back({number, view.start, view.next, view.has_lf, std::string(view.text, view.length)});
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz_expand(data, size);
    std::FILE* file = fuzz_log_file(bytes);
    if (!file) return 0;
    const std::vector<found_line> expected = by_lines(file);
    for (bool portable : {false, true}) {
        std::rewind(file);
        if (by_scan(file, portable) != expected) std::abort();
    }
    std::rewind(file);
    if (by_lines(file, small_blocks_ahead) != expected) std::abort();
    std::rewind(file);
    if (by_scan(file, false, small_blocks_ahead) != expected) std::abort();
    std::fclose(file);
    return 0;
}
