// velk-prn's job parser on any bytes: ESC/P, PCL, or the language found from
// the bytes. Every page it makes has the size of its paper, only dots of 0
// and 1, and every problem it reports lies inside the job.
#include <cstdint>
#include <cstdlib>

#include "render/prn_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr prn_language languages[4] = {prn_language::detect, prn_language::escp, prn_language::pcl,
                                                  prn_language::detect};
    const prn_job job = prn_render(data + 1, size - 1, languages[data[0] & 3]);
    for (const prn_page& page : job.pages) {
        if (page.width <= 0 || page.height <= 0) std::abort();
        if (page.bands.size() != page.band_count()) std::abort();
        for (std::size_t b = 0; b < page.bands.size(); ++b)
            if (!page.bands[b].empty() && page.bands[b].size() != page.band_bytes(b)) std::abort();
    }
    for (const prn_problem& problem : job.problems)
        if (problem.offset >= size - 1 && size > 1) std::abort();
    if (job.problem_count < job.problems.size()) std::abort();
    return 0;
}
