/*
 * Runs the passes of all stations on a few threads that share one list of waiting stations. Each
 * thread loops: take_next hands it a station that is due, collect_station_once makes the pass, and
 * finish either drops the station or puts it back with a later due time. A station is either in
 * the list or with one thread, so its outcome is written without a lock. The threads end when
 * nothing is waiting or busy.
 */
#include "collect_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

struct due_station {
    std::size_t index;
    clock_type::time_point due;
};

struct run_state {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<due_station> waiting;   // stations not yet done and not being worked on
    std::size_t busy = 0;               // stations being worked on
};

// The earliest due station, waiting for it while any is left; false when
// all are done.
bool take_next(run_state& state, std::size_t& index) {
    std::unique_lock<std::mutex> lock(state.mutex);
    // Each wake starts over from the list, as another worker may have taken the station meanwhile
    // or put back one that is due earlier.
    for (;;) {
        if (state.waiting.empty()) {
            if (state.busy == 0) return false;
            state.changed.wait(lock);   // a busy one may come back for another try
            continue;
        }
        const auto earliest = std::min_element(state.waiting.begin(), state.waiting.end(),
                                               [](const due_station& a, const due_station& b) { return a.due < b.due; });
        if (earliest->due <= clock_type::now()) {
            index = earliest->index;
            state.waiting.erase(earliest);
            ++state.busy;
            return true;
        }
        state.changed.wait_until(lock, earliest->due);
    }
}

// `again` is the station to put back, null when it is done with. Count and list change under one
// lock: otherwise a worker could see an empty list with nothing busy and quit while a station was
// still to come back.
void finish(run_state& state, const std::size_t* again, clock_type::time_point due) {
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        --state.busy;
        if (again != nullptr) state.waiting.push_back({*again, due});
    }
    state.changed.notify_all();
}

}  // namespace

std::vector<station_outcome> collect_all(const std::vector<collect_station>& stations, const target_opener& open,
                                         const collect_options& options, const retry_note& note) {
    std::vector<station_outcome> outcomes(stations.size());
    run_state state;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        outcomes[i].name = stations[i].name;
        state.waiting.push_back({i, clock_type::now()});
    }
    std::mutex note_mutex;

    auto worker = [&] {
        std::unique_ptr<collect_target> target;
        std::string open_problem;
        std::size_t index = 0;
        while (take_next(state, index)) {
            const collect_station& station = stations[index];
            station_outcome& outcome = outcomes[index];
            ++outcome.passes;
            station_pass pass;
            // Opened on first need and kept for the worker's later stations. A failed opening uses
            // up one of this station's passes.
            if (!target) target = open(open_problem);
            if (!target) {
                pass.problem = "database: " + open_problem;
            } else {
                station_http http(station.token, options.timeout_ms);
                pass = collect_station_once(station, http, *target, options.page_size);
            }
            outcome.new_items += pass.new_items;
            outcome.reloaded += pass.reloaded;
            outcome.logs = pass.logs;
            outcome.complete = pass.complete;
            outcome.problem = pass.problem;
            if (pass.complete || pass.refused || outcome.passes >= options.tries) {
                finish(state, nullptr, {});
                continue;
            }
            // A connection that failed mid-step may be unusable; the next
            // pass opens a fresh one.
            if (pass.problem.rfind("database: ", 0) == 0) target.reset();
            // With retry_wait_s 5 the waits are 5 s after the first pass and 10 s after the
            // second. The exponent stops at 16, which keeps the shift in range however many tries
            // are set.
            const double wait_s = options.retry_wait_s * static_cast<double>(1u << std::min(outcome.passes - 1, 16));
            {
                std::lock_guard<std::mutex> lock(note_mutex);
                if (note) note(station.name, outcome.passes, wait_s, pass.problem);
            }
            const auto due = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                                     std::chrono::duration<double>(wait_s));
            finish(state, &index, due);
        }
    };

    // At least one worker, even for no stations or jobs of 0; without stations it returns at once.
    const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(stations.size())));
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    return outcomes;
}
