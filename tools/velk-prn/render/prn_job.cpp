/*
 * Chooses the renderer for a job and gives the renderers their shared way to report problems.
 * prn_render settles the language, then passes a fresh prn_job to that language's renderer, which
 * adds to it and reports through prn_report, using prn_spell to make raw bytes legible. The
 * problem list is capped but problem_count is not, so the count is the one to judge a job by.
 */
#include "prn_job.h"

#include <cstdio>

namespace {

constexpr std::uint8_t esc = 0x1B;

// Problems past this many are counted, not listed: a job full of text would
// otherwise bury the first, telling one.
constexpr std::size_t listed_problems = 200;

}  // namespace

const char* prn_language_name(prn_language language) {
    switch (language) {
    case prn_language::escp: return "ESC/P";
    case prn_language::pcl: return "PCL";
    case prn_language::detect: break;
    }
    return "unknown";
}

// The first ESC followed by a known byte decides, so later image data that happens to look like
// the other language has no effect. Stopping at i + 1 < size keeps a final lone ESC from reading
// past the end.
prn_language prn_detect_language(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != esc) continue;
        switch (data[i + 1]) {
        case 'A': case 'L': case '@': return prn_language::escp;
        // Some of these only identify PCL: ESC E, for one, is then reported by the renderer as
        // unknown.
        case '*': case '&': case '(': case ')': case 'E': case '%': return prn_language::pcl;
        default: break;
        }
    }
    return prn_language::detect;
}

std::string prn_spell(const std::uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (!out.empty()) out += ' ';
        std::uint8_t c = data[i];
        if (c == esc) {
            // A space is spelled 0x20, as a bare one would vanish among the separators: bytes 1B
            // 2A 20 become "ESC * 0x20".
            out += "ESC";
        } else if (c > 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", c);
            out += hex;
        }
    }
    return out;
}

void prn_report(prn_job& job, std::size_t offset, const std::string& text) {
    ++job.problem_count;
    if (job.problems.size() < listed_problems) {
        job.problems.push_back({offset, text});
    } else if (job.problems.size() == listed_problems) {
        // This runs once, for problem 201: it makes the list 201 long, so neither branch matches
        // afterwards.
        job.problems.push_back({offset, "further problems are counted, not listed"});
    }
}

prn_job prn_render(const std::uint8_t* data, std::size_t size, prn_language language) {
    prn_job job;
    // A language given by the caller is taken as it is; the data is examined only for `detect`.
    if (language == prn_language::detect) language = prn_detect_language(data, size);
    job.language = language;
    switch (language) {
    case prn_language::escp: prn_render_escp(data, size, job); break;
    case prn_language::pcl: prn_render_pcl(data, size, job); break;
    case prn_language::detect:
        prn_report(job, 0, "neither ESC/P nor PCL: no escape sequence of either language found");
        break;
    }
    return job;
}
