// The record decoder on any file: the line reader, the wide line-start scan
// (both its processor-specific and its portable form) and the field readers,
// each also over small blocks that long lines and line ends cross; and the
// header scan that keeps the end line before each header, read plainly and
// ahead by a thread as the index scan reads.
// The scans must find exactly the header and end lines that a plain line by
// line reading finds, at the same offsets, with the same numbers and texts
// (each text the file's own bytes at its offset); the field readers stay
// inside the line and the four channels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../common/fuzz_file.h"
#include "logging/counter_record.h"

namespace {

// The file's bytes, which every line's text must be at its offset.
const std::string* file_bytes = nullptr;

struct found_line {
    std::int64_t number, start, next;
    bool has_lf;
    std::size_t length;
    bool operator==(const found_line&) const = default;
};

found_line found_at(std::int64_t number, const log_line_view& view) {
    const auto start = static_cast<std::size_t>(view.start);
    if (start > file_bytes->size() || view.length > file_bytes->size() - start ||
        std::memcmp(view.text, file_bytes->data() + start, view.length) != 0)
        std::abort();
    return {number, view.start, view.next, view.has_lf, view.length};
}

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

// Blocks of 2 KiB, read ahead by a thread; blocks of 512 bytes read plainly.
const log_reader_options small_blocks_ahead = {true, 2048, read_ahead_most_buffers};
const log_reader_options small_blocks = {false, 512, 2};

// Each pass starts the one reader again on the file from its start.
void start_again(log_reader& reader, std::FILE* file, const log_reader_options& options, bool portable = false) {
    std::rewind(file);
    log_reader_start(reader, file, options);
    reader.portable_scan = portable;
}

// With `fields`, every line's fields are checked too.
std::vector<found_line> by_lines(log_reader& reader, bool fields = false) {
    std::vector<found_line> found;
    log_line_view view;
    std::int64_t number = 0, last_next = 0;
    while (log_reader_next(reader, view)) {
        ++number;
        if (view.start != last_next || view.next < view.start) std::abort();   // no byte skipped or read twice
        last_next = view.next;
        if (fields) check_fields(view);
        if (view.length > 0 && (view.text[0] == 'S' || view.text[0] == 'F'))
            found.push_back(found_at(number, view));
    }
    return found;
}

std::vector<found_line> by_scan(log_reader& reader) {
    std::vector<found_line> found;
    log_line_view view;
    std::int64_t number = 0;
    while (log_reader_next_starting(reader, 'S', 'F', view, number)) found.push_back(found_at(number, view));
    return found;
}

// The header lines as log_reader_next_after finds them, each followed by
// the end line most recent before it (line number and next offset, 0 0
// for none), as the index scan takes them.
std::vector<found_line> by_scan_after(log_reader& reader) {
    std::vector<found_line> found;
    log_line_view view;
    log_other_line end_line{};
    std::int64_t number = 0;
    while (log_reader_next_after(reader, 'S', 'F', view, number, end_line)) {
        found.push_back(found_at(number, view));
        found.push_back({end_line.line_number, end_line.next, end_line.next, false, 0});
    }
    return found;
}

// What by_scan_after must find, from the lines of both kinds.
std::vector<found_line> headers_after_end_lines(const std::vector<found_line>& lines) {
    std::vector<found_line> out;
    found_line end_line{0, 0, 0, false, 0};
    for (const found_line& line : lines) {
        if ((*file_bytes)[static_cast<std::size_t>(line.start)] == 'F') {
            end_line = {line.number, line.next, line.next, false, 0};
        } else {
            out.push_back(line);
            out.push_back(end_line);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz_expand(data, size);
    file_bytes = &bytes;
    std::FILE* file = fuzz_log_file(bytes);
    if (!file) return 0;
    auto reader = std::make_unique<log_reader>();
    start_again(*reader, file, {});
    const std::vector<found_line> expected = by_lines(*reader, true);
    const std::vector<found_line> expected_after = headers_after_end_lines(expected);
    // Both scans in their processor-specific form on whole and on small
    // blocks, in the portable form on small ones; the header scan also read
    // ahead by a thread, as the index scan reads.
    start_again(*reader, file, {});
    if (by_scan(*reader) != expected) std::abort();
    start_again(*reader, file, small_blocks, true);
    if (by_scan(*reader) != expected) std::abort();
    start_again(*reader, file, small_blocks);
    if (by_scan_after(*reader) != expected_after) std::abort();
    start_again(*reader, file, small_blocks_ahead);
    if (by_scan_after(*reader) != expected_after) std::abort();
    log_reader_stop(*reader);
    std::fclose(file);
    return 0;
}
