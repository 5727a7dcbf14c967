// velk-prn: renders a print job (ESC/P or PCL, as velk sends it to a
// printer) to one PNG per page and a PDF of the whole job.
//
//   velk-prn [-l escp|pcl] [-o BASE] [--no-png] [--no-pdf] FILE|-
//
// Pages go to BASE-1.png, BASE-2.png, ... and BASE.pdf; BASE is FILE without
// its extension (velk-prn for standard input). Problems in the job (unknown
// sequences, text, data cut short) are listed on standard error.
// Exit status: 0 rendered cleanly, 2 rendered but the job had problems,
// 1 nothing written (bad arguments, unreadable input, no output).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "prn_output.h"
#include "shell/version.h"
#include "render/prn_job.h"

namespace {

// The caller picks the stream: stdout when help was asked for, so that it can be piped, and stderr
// when the arguments were wrong.
void usage(std::FILE* out) {
    std::fputs("usage: velk-prn [-l escp|pcl] [-o BASE] [--no-png] [--no-pdf] FILE|-\n"
               "Renders an ESC/P or PCL print job to BASE-N.png (one per page, at the printer's\n"
               "resolution) and BASE.pdf. BASE defaults to FILE without its extension.\n"
               "       velk-prn --help | --version\n",
               out);
}

// Appends to `data` rather than replacing it, and what was read before an error stays there, so
// the contents count only when this returns true. "-" stands for standard input.
bool read_all(const char* name, std::vector<std::uint8_t>& data) {
    std::FILE* in = std::strcmp(name, "-") == 0 ? stdin : std::fopen(name, "rb");
    if (!in) return false;
    std::uint8_t block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) data.insert(data.end(), block, block + n);
    // fread returns 0 both at the end of the input and on an error; only ferror tells the two
    // apart.
    bool ok = !std::ferror(in);
    // stdin was not opened here, so it is left open.
    if (in != stdin) std::fclose(in);
    return ok;
}

std::string default_base(const std::string& input) {
    if (input == "-") return "velk-prn";
    std::size_t slash = input.rfind('/');
    std::size_t dot = input.rfind('.');
    // A dot counts as the start of an extension only in the last path component and not directly
    // after the slash. "out/job.prn" has its slash at 3 and its dot at 7, which gives "out/job";
    // in "a.b/job" the dot at 1 lies before the slash at 3, so the name is kept whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return input.substr(0, dot);
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    prn_language language = prn_language::detect;
    std::string base, input;
    bool want_png = true, want_pdf = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value matches only if another argument follows. A trailing "-l"
        // or "-o" therefore falls through the whole chain to the usage error.
        if ((a == "-l" || a == "--language") && i + 1 < argc) {
            std::string l = argv[++i];
            if (l == "escp" || l == "epson") {
                language = prn_language::escp;
            } else if (l == "pcl" || l == "laserjet") {
                language = prn_language::pcl;
            } else {
                std::fprintf(stderr, "velk-prn: unknown language %s (escp or pcl)\n", l.c_str());
                return 1;
            }
        } else if ((a == "-o" || a == "--output") && i + 1 < argc) {
            base = argv[++i];
        } else if (a == "--no-png") {
            want_png = false;
        } else if (a == "--no-pdf") {
            want_pdf = false;
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("velk-prn %s\n", velk_version_text);
            // Help and version return at once, so arguments after them are not looked at, while a
            // bad argument before them has already ended the run.
            return 0;
        } else if (input.empty() && (a == "-" || a[0] != '-')) {
            // Only the first plain name lands here; a second one finds `input` set and ends in the
            // usage error.
            input = a;
        } else {
            usage(stderr);
            return 1;
        }
    }
    if (input.empty()) {
        usage(stderr);
        return 1;
    }
    // This waits until all arguments are read, because -o may come after FILE.
    if (base.empty()) base = default_base(input);

    std::vector<std::uint8_t> data;
    if (!read_all(input.c_str(), data)) {
        std::fprintf(stderr, "velk-prn: %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    // The result's language is the one in effect after detection, which is why the summary below
    // prints job.language and not `language`.
    prn_job job = prn_render(data.data(), data.size(), language);
    for (const prn_problem& p : job.problems)
        std::fprintf(stderr, "velk-prn: %s: offset %zu: %s\n", input.c_str(), p.offset, p.text.c_str());
    // The total can exceed the lines printed above, since the list is capped and the count is not:
    // 250 problems give 201 lines and a total of 250. A single problem needs no total.
    if (job.problem_count > 1)
        std::fprintf(stderr, "velk-prn: %s: %zu problems in all\n", input.c_str(), job.problem_count);
    for (const std::string& note : job.notes) std::printf("%s: %s\n", input.c_str(), note.c_str());

    std::printf("%s: %s, %zu page%s\n", input.c_str(), prn_language_name(job.language), job.pages.size(),
                job.pages.size() == 1 ? "" : "s");
    // A job without pages is a failure even if nothing else went wrong. From here on `ok` can only
    // turn false.
    bool ok = !job.pages.empty();
    std::string problem;
    if (want_png) {
        for (std::size_t i = 0; i < job.pages.size(); ++i) {
            const prn_page& page = job.pages[i];
            std::string path = base + "-" + std::to_string(i + 1) + ".png";
            if (prn_write_png(page, path, problem)) {
                std::printf("  %s  %dx%d dots at %dx%d dpi\n", path.c_str(), page.width, page.height, page.dpi_x,
                            page.dpi_y);
            } else {
                std::fprintf(stderr, "velk-prn: %s\n", problem.c_str());
                // The loop goes on after a failure, so one page that can't be written does not
                // cost the others.
                ok = false;
            }
        }
    }
    // prn_write_pdf refuses an empty list; the test here spares a second message, as `ok` is
    // already false.
    if (want_pdf && !job.pages.empty()) {
        std::string path = base + ".pdf";
        if (prn_write_pdf(job.pages, path, problem)) {
            std::printf("  %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "velk-prn: %s\n", problem.c_str());
            ok = false;
        }
    }
    // A failed output outranks problems in the job, so status 2 implies that each requested file
    // was written.
    if (!ok) return 1;
    return job.problem_count ? 2 : 0;
}
