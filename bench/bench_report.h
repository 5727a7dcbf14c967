// One figure of a benchmark beside its goal and the peer measured in the same
// run, on a line of its own that scripts/bench.sh gathers into README's
// performance table:
//   goal-row: BENCHMARK | WHAT | FIGURE | PEER | RATIO | GOAL | met or NOT met
// Each benchmark prints its readable lines as well; these rows repeat the
// figures the goals are about.
#pragma once

#include <cstdio>
#include <string>

inline std::string bench_figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "min / median" of two figures.
inline std::string bench_pair(const char* format, double least, double median) {
    return bench_figure(format, least) + " / " + bench_figure(format, median);
}

// `peer` and `ratio` empty when the figure has no peer; `goal` null when no
// issue set one (the row then says so and gives no verdict).
inline void bench_goal_row(const char* bench, const char* what, const std::string& figure, const std::string& peer,
                           const std::string& ratio, const char* goal, bool met) {
    std::printf("goal-row: %s | %s | %s | %s | %s | %s | %s\n", bench, what, figure.c_str(),
                peer.empty() ? "-" : peer.c_str(), ratio.empty() ? "-" : ratio.c_str(), goal ? goal : "none set",
                !goal ? "-" : met ? "met" : "NOT met");
}
