// The log index scan on any file: one entry per header line, in file order,
// each drawn from the start of a line no later than its header line, with
// the header's text cut to fit the entry; the summary's key wait is answered
// by a key the console host hands over. The file grown in two pieces and
// indexed a piece at a time gives the same list.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../common/fuzz_file.h"
#include "logging/counter_record.h"
#include "platform/console.h"
#include "platform/console_state.h"
#include "plot/log_index.h"
#include "settings/settings.h"

namespace {

constexpr int summary_key = 'q';

// The user presses a key whenever the program waits for one.
void press_a_key(int timeout_ms) {
    if (timeout_ms != 0) console_push_key(summary_key);
}

struct header_seen {
    std::int64_t start;
    std::string kept;   // what the entry must hold
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz_expand(data, size);
    std::FILE* file = fuzz_log_file(bytes);
    if (!file) return 0;

    // What a plain reading of the lines says the index must hold.
    std::vector<std::int64_t> line_starts;   // rising
    std::vector<header_seen> headers;
    {
        auto reader = std::make_unique<log_reader>();
        log_reader_start(*reader, file);
        log_line_view view;
        while (log_reader_next(*reader, view)) {
            line_starts.push_back(view.start);
            if (view.length == 0 || view.text[0] != 'S') continue;
            char text[34];
            std::size_t n = copy_line_text(view, text, sizeof text);
            std::string kept(text, n);
            if (view.has_lf) kept += '\n';
            headers.push_back({view.start, kept});
        }
        std::rewind(file);
    }

    console_reset();
    settings_reset();
    log_index_reset();
    console_host host;
    host.pump = press_a_key;
    console_set_host(host);

    item_entry* head = nullptr;
    int count = -1;
    const int key = scan_log_file(file, &head, &count);
    std::fclose(file);
    if (key != summary_key) std::abort();
    if (count != static_cast<int>(headers.size())) std::abort();

    int k = 0;
    const item_entry* prev = nullptr;
    for (const item_entry* e = head; e; e = item_next(e), ++k) {
        if (k >= count || item_prev(e) != prev) std::abort();
        if (!std::memchr(e->text, '\0', sizeof e->text)) std::abort();
        if (headers[k].kept != e->text) std::abort();
        const std::int64_t pos = e->pos;
        if (pos > headers[k].start || !std::binary_search(line_starts.begin(), line_starts.end(), pos)) std::abort();
        if (prev && pos < static_cast<std::int64_t>(prev->pos)) std::abort();
        prev = e;
    }
    if (k != count) std::abort();

    // The same file grown in two pieces, cut at a place the input picks,
    // indexed a piece at a time: the same list.
    const std::size_t cut = size == 0 ? 0 : (data[size - 1] * 131u + size) % (bytes.size() + 1);
    std::FILE* growing = fuzz_log_file(bytes.substr(0, cut));
    if (!growing) std::abort();
    log_index_growth growth;
    if (append_log_index(growing, growth) != index_append_result::appended) std::abort();
    const std::string rest = bytes.substr(cut);
    if (!rest.empty() && ::pwrite(fileno(growing), rest.data(), rest.size(), static_cast<off_t>(cut)) !=
                             static_cast<ssize_t>(rest.size()))
        std::abort();
    if (append_log_index(growing, growth) != index_append_result::appended) std::abort();
    std::fclose(growing);
    if (growth.build.counts.items != count) std::abort();
    const item_entry* g = growth.build.head;
    for (const item_entry* e = head; e; e = item_next(e), g = item_next(g)) {
        if (!g || static_cast<std::int64_t>(g->pos) != static_cast<std::int64_t>(e->pos) ||
            std::strcmp(g->text, e->text) != 0)
            std::abort();
    }
    if (g) std::abort();
    item_list_free(&growth.build.head);
    item_list_free(&head);
    console_set_host({});
    return 0;
}
