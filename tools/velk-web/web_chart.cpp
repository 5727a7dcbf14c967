#include "web_chart.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "host/snapshot.h"
#include "platform/graphics.h"
#include "plot/browser.h"
#include "plot/chart.h"
#include "plot/page_prompt.h"
#include "plot/render.h"

namespace {

std::mutex graphics_lock;

// The plot state an item's drawing leaves to the next, and back. The
// traces' y are whole numbers (a base line plus a sample), so the carry
// holds them exactly.
chart_carry carry_of_plot() {
    chart_carry carry;
    for (int c = 0; c < 4; ++c) carry.y[c] = static_cast<int>(plot.channel_last_y[c]);
    carry.last_channel = plot.last_channel;
    return carry;
}

void put_carry(const chart_carry& carry) {
    for (int c = 0; c < 4; ++c) plot.channel_last_y[c] = static_cast<float>(carry.y[c]);
    plot.last_channel = static_cast<std::int16_t>(carry.last_channel);
}

// The part of a kept chart's key that a carry given adds.
std::string carry_key(const chart_request& request) {
    return request.carry_given ? "\ncarry " + carry_text(request.carry) : std::string();
}

// The states of the chains drawn last (under graphics_lock), oldest first.
constexpr std::size_t carried_kept = 64;
std::vector<std::pair<std::string, chart_carry>> carried_states;

const chart_carry* find_carried(const std::string& key) {
    for (const auto& [k, state] : carried_states)
        if (k == key) return &state;
    return nullptr;
}

// The PNGs served last (under graphics_lock), oldest first: a page polled by
// many browsers is drawn once for the same bytes.
constexpr std::size_t pngs_kept = 256;
struct kept_png {
    std::string png;
    chart_carry carry_after;
};
std::vector<std::pair<std::string, kept_png>> kept_pngs;

// The page counts of the items counted last (under graphics_lock): a long
// item's page is shown without drawing all its pages again.
struct counted_pages {
    int pages;
    bool ok;
    std::string problem;
    chart_carry start;                // the state the item starts from
    std::vector<chart_carry> ends;    // what each page leaves
};
std::vector<std::pair<std::string, counted_pages>> kept_counts;

void keep_carried(const std::string& key) {
    if (carried_states.size() >= carried_kept) carried_states.erase(carried_states.begin());
    carried_states.emplace_back(key, carry_of_plot());
}

// The prompt keys of the item's own entry (F with a next one, B with one before).
page_prompt_keys keys_of(const chart_item& item) { return prompt_keys_for(item.entry); }

struct stream_closer {
    std::FILE* file;
    ~stream_closer() {
        if (file) std::fclose(file);
    }
};

}  // namespace

std::vector<chart_item> chart_items_for(const station_index& index, const chart_request& request) {
    const std::size_t count = index.items();
    std::vector<std::pair<std::size_t, int>> chain;   // items and their last pages
    if (!request.carry_given) {
        if (request.item != 1 || request.after > 0) chain.emplace_back(1, request.after == 1 ? request.after_page : 1);
        if (request.after > 1 && request.after <= count) chain.emplace_back(request.after, request.after_page);
    }
    chain.emplace_back(request.item, request.page);
    std::vector<chart_item> items;
    for (const auto& [n, last_page] : chain) items.push_back({&index.item(n), index.item(n).pos, n, last_page});
    return items;
}

namespace {

enum class chain_outcome { drawn, failed, before_failed };

// The asked item's carries: the state it starts from and what each page
// drawn leaves.
struct item_carries {
    chart_carry start;
    std::vector<chart_carry> ends;
};

// Draws the chain from velk's start state, or from the carry given;
// `failed_at` tells which item of the chain stopped the drawing.
chain_outcome draw_chain(std::FILE* log, const std::vector<chart_item>& items, const std::string& log_name, int count,
                         const chart_request& request, chart_result& result, const std::string& log_key,
                         std::size_t& failed_at, item_carries& carries) {
    plot_reset();
    render_reset();
    graphics_set_adapter(request.adapter.c_str());
    plot_begin();
    if (request.carry_given) put_carry(request.carry);
    carries = item_carries{};
    std::size_t k = 0;
    // The items before, drawn already for another chart of the same bytes.
    std::string chain_key;
    if (!log_key.empty() && items.size() > 1) {
        chain_key = log_key;
        for (std::size_t i = 0; i + 1 < items.size(); ++i)
            chain_key += '\n' + std::to_string(items[i].number) + '/' + std::to_string(items[i].last_page);
        if (const chart_carry* state = find_carried(chain_key)) {
            put_carry(*state);
            k = items.size() - 1;
        }
    }
    for (; k < items.size(); ++k) {
        const bool asked = k + 1 == items.size();
        if (asked && k > 0 && !chain_key.empty() && !find_carried(chain_key)) keep_carried(chain_key);
        if (asked) carries.start = carry_of_plot();
        const chart_item& item = items[k];
        fseeko(log, item.pos, SEEK_SET);
        const page_prompt_keys keys = keys_of(item);
        const item_page page{log_name.c_str(), static_cast<int>(item.number), count, request.sample_rate};
        item_drawing drawing;
        render_end end = draw_item(drawing, log, page);
        for (int p = 1;; ++p) {
            if (end == render_end::too_many_labels) {
                failed_at = k;
                result.problem = "item " + std::to_string(item.number) +
                                 ": too many header lines (a fifth label waits on one channel)";
                return asked ? chain_outcome::failed : chain_outcome::before_failed;
            }
            if (end == render_end::file_end) draw_chart_caption(page.log_name, page.item_number, count);
            draw_page_prompt(keys.text, end == render_end::page_full);
            if (asked) {
                carries.ends.push_back(carry_of_plot());
                result.pages = p;
                if (p == request.page) {
                    result.page_found = true;
                    if (request.encode) {
                        char* bytes = nullptr;
                        std::size_t size = 0;
                        std::FILE* memory = open_memstream(&bytes, &size);
                        const bool written = memory && snapshot_write_png_stream(memory, graphics_framebuffer());
                        if (memory) std::fclose(memory);
                        if (written) result.png.assign(bytes, size);
                        std::free(bytes);
                        if (!written) {
                            failed_at = k;
                            result.problem = "cannot encode the chart";
                            return chain_outcome::failed;
                        }
                        return chain_outcome::drawn;   // the pages after it are not wanted
                    }
                }
            }
            // An item before is left at its page (a key other than M).
            if (end != render_end::page_full || (!asked && p == item.last_page)) break;
            setcolor(plot.max_colour);
            end = draw_next_page(drawing);
        }
        setcolor(plot.max_colour);
    }
    return chain_outcome::drawn;
}

}  // namespace

bool render_chart(int fd, const std::vector<chart_item>& items, const std::string& log_name, std::size_t item_count,
                  const chart_request& request, chart_result& result, const std::string& log_key) {
    result = chart_result{};
    const int copy = ::dup(fd);
    if (copy < 0) {
        result.problem = "cannot read the log";
        return false;
    }
    stream_closer log{::fdopen(copy, "r")};
    if (!log.file) {
        ::close(copy);
        result.problem = "cannot read the log";
        return false;
    }

    const std::lock_guard<std::mutex> hold(graphics_lock);
    std::string png_key;
    if (!log_key.empty() && request.encode) {
        png_key = log_key + '\n' + request.adapter + '\n' + std::to_string(request.page) + '\n' +
                  std::to_string(request.sample_rate) + carry_key(request);
        for (const chart_item& item : items)
            png_key += '\n' + std::to_string(item.number) + '/' + std::to_string(item.last_page);
        for (const auto& [key, kept] : kept_pngs)
            if (key == png_key) {
                result.pages = request.page;
                result.page_found = true;
                result.png = kept.png;
                result.carry_after = kept.carry_after;
                return true;
            }
    }
    std::string count_key;
    if (!log_key.empty() && !request.encode) {
        count_key = log_key + '\n' + request.adapter + '\n' + std::to_string(request.sample_rate) + carry_key(request);
        for (std::size_t i = 0; i < items.size(); ++i)
            count_key += '\n' + std::to_string(items[i].number) + '/' +
                         (i + 1 < items.size() ? std::to_string(items[i].last_page) : std::string("all"));
        for (const auto& [key, counted] : kept_counts)
            if (key == count_key) {
                result.pages = counted.pages;
                result.page_found = request.page <= counted.pages;
                result.problem = counted.problem;
                result.carry_after = result.page_found ? counted.ends[static_cast<std::size_t>(request.page - 1)]
                                                       : counted.start;
                return counted.ok;
            }
    }
    // An item before that velk could not show (velk ends at a fifth label)
    // is left out of the chain: the chart is then the one velk shows when
    // the item is chosen by number from the items that remain.
    std::vector<chart_item> chain = items;
    chain_outcome outcome;
    item_carries carries;
    for (;;) {
        std::size_t failed_at = 0;
        result = chart_result{};
        outcome = draw_chain(log.file, chain, log_name, static_cast<int>(item_count), request, result, log_key,
                             failed_at, carries);
        if (outcome != chain_outcome::before_failed) break;
        chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(failed_at));
    }
    closegraph();
    // A page velk cannot draw leaves what the item started from, as an item
    // before that fails is left out of a chain.
    result.carry_after =
        result.page_found ? carries.ends[static_cast<std::size_t>(request.page - 1)] : carries.start;
    if (outcome == chain_outcome::drawn && result.page_found && !png_key.empty()) {
        if (kept_pngs.size() >= pngs_kept) kept_pngs.erase(kept_pngs.begin());
        kept_pngs.emplace_back(png_key, kept_png{result.png, result.carry_after});
    }
    if (!count_key.empty()) {
        if (kept_counts.size() >= pngs_kept) kept_counts.erase(kept_counts.begin());
        kept_counts.emplace_back(count_key, counted_pages{result.pages, outcome == chain_outcome::drawn, result.problem,
                                                          carries.start, std::move(carries.ends)});
    }
    return outcome == chain_outcome::drawn;
}
