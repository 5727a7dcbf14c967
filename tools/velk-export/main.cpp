// velk-export: a recorded log's items as CSV, their charts as PNG pages and
// a PDF, and the index's totals, for spreadsheets, R and reports. Reads the
// log with the browser's own index and renderer.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "export_charts.h"
#include "export_items.h"
#include "export_log.h"
#include "export_summary.h"
#include "settings/settings.h"
#include "shell/version.h"

namespace {

// The ranges, letters and adapter names in this text are typed again in main's checks, so a change
// to one needs the other.
void print_usage(std::FILE* stream) {
    std::fputs(
        "Usage: velk-export items LOG [--threads N]\n"
        "       velk-export charts LOG --kind a|r|e|d --out DIR [--from N] [--count N]\n"
        "                          [--adapter vga|ega|cga|mcga|herc] [--rate 1-4]\n"
        "       velk-export summary LOG\n"
        "       velk-export --help | --version\n"
        "Reads a log file that velk recorded, with the same index as velk's browser.\n"
        "\n"
        "items    CSV on standard output, one row per item after a header row:\n"
        "         item, position, channel, kind (real, dummy, event, event+dummy,\n"
        "         unmarked), label, and per channel 1-4 the samples, the peak (the\n"
        "         sample farthest from the base line) and its time in moments from\n"
        "         the item's start, then the item's length in moments. Quoted as\n"
        "         RFC 4180 does; rows end in CR LF.\n"
        "           --threads the worker threads that count the items (default:\n"
        "                     one for every processor core but one)\n"
        "charts   each chosen item's chart as velk's browser draws it: every page\n"
        "         as DIR/item-NNNNNNN-page-PP.png, and all pages in DIR/charts.pdf.\n"
        "         Progress on standard error.\n"
        "           --kind    a(ll), r(eal fish), e(vents), d(ummy fish)\n"
        "           --out     the output folder (made when missing)\n"
        "           --from    the first item to look at (default 1)\n"
        "           --count   draw at most N items (default: all to the end)\n"
        "           --adapter the graphics screen (default vga)\n"
        "           --rate    chart units per sample (default: VELK.CFG's\n"
        "                     samplerate in the current folder, else 1)\n"
        "summary  the totals the index shows, and the items per channel and kind.\n"
        "\n"
        "Exit status: 0 done, 1 the log or the output could not be read or written,\n"
        "2 bad arguments.\n",
        stream);
}

// Ends the process, so callers carry on as if their check had passed. Every call comes before the
// log is opened, which leaves nothing to close.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "velk-export: %s\nTry 'velk-export --help'.\n", message.c_str());
    std::exit(2);
}

// Returns only a value from low to high; anything else ends in usage_error. Both bounds are ints,
// so the cast at the end loses nothing.
int parse_int(const std::string& option, const char* text, int low, int high) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Each test catches a different input: an empty text leaves end at text, "4x" leaves end at
    // the x, and a number too big for long sets errno, which is why it is cleared first. With
    // bounds 1 to 4, "5" fails on high.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        usage_error(option + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                    ", not '" + text + "'");
    return static_cast<int>(value);
}

// The comparison is exact, so "VGA" is not taken for "vga".
bool is_one_of(const std::string& value, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (value == name) return true;
    return false;
}

// The items command builds the index itself, beside its work on the items.
int open_or_fail(const char* path, export_log& log, bool scan) {
    std::string problem;
    // Both ways leave no file open when they fail, so main can return at once without closing the
    // log.
    if (!(scan ? export_open_log(path, log, problem) : export_open_file(path, log, problem))) {
        std::fprintf(stderr, "velk-export: %s\n", problem.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Looked for among all arguments before anything is checked, so help is shown even after a
    // wrong command or in the place of an option's value.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_usage(stdout);
            return 0;
        }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("velk-export %s\n", velk_version_text);
        return 0;
    }
    if (argc < 2) usage_error("a command is needed: items, charts or summary");
    const std::string command = argv[1];
    if (!is_one_of(command, {"items", "charts", "summary"})) usage_error("unknown command '" + command + "'");
    if (argc < 3 || argv[2][0] == '\0') usage_error(command + " needs the log file");
    // A lone "-" passes as a file name, while "--threads" in this place is refused. A log whose
    // name starts with a dash can be given as "./-name".
    if (argv[2][0] == '-' && argv[2][1] != '\0') usage_error(command + " needs the log file before the options");
    const char* path = argv[2];

    export_charts_options charts;
    bool kind_given = false;
    // -1 marks a rate that was not given, since parse_int lets only 1 to 4 through. In the same
    // way threads stays 0 unless set, which leaves the number to export_items.
    int rate = -1;
    unsigned threads = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        // Sorted into groups first, so that a known option given to the wrong command gets a
        // message of its own instead of being called unknown.
        const bool for_charts = is_one_of(option, {"--kind", "--out", "--from", "--count", "--adapter", "--rate"});
        const bool for_items = option == "--threads";
        if (!for_charts && !for_items) usage_error("unknown option '" + option + "'");
        if ((for_charts && command != "charts") || (for_items && command != "items"))
            usage_error(option + " is not an option of " + command);
        if (i + 1 >= argc) usage_error(option + " needs a value");
        // Steps past the value, so the loop goes on at the next option. The value is taken as it
        // stands, even with a leading dash, and a repeated option overwrites the earlier one.
        const char* value = argv[++i];
        if (option == "--kind") {
            if (std::strlen(value) != 1 || !std::strchr("aredARED", value[0]))
                usage_error("--kind is one of a, r, e, d, not '" + std::string(value) + "'");
            // Setting bit 0x20 makes an ASCII capital small: "E" is 0x45 and becomes 0x65, "e".
            // The length test above has to come first, because strchr would also find the NUL of
            // an empty value.
            charts.kind = static_cast<char>(value[0] | 0x20);
            kind_given = true;
        } else if (option == "--out") {
            if (value[0] == '\0') usage_error("--out needs a folder");
            charts.out_dir = value;
        } else if (option == "--from") {
            charts.from = parse_int(option, value, 1, 2147483647);
        } else if (option == "--count") {
            charts.count = parse_int(option, value, 1, 2147483647);
        } else if (option == "--adapter") {
            if (!is_one_of(value, {"vga", "ega", "cga", "mcga", "herc"}))
                usage_error("--adapter is one of vga, ega, cga, mcga, herc, not '" + std::string(value) + "'");
            charts.adapter = value;
        } else if (option == "--rate") {
            rate = parse_int(option, value, 1, 4);
        } else if (option == "--threads") {
            threads = static_cast<unsigned>(parse_int(option, value, 1, 1024));
        }
    }
    if (command == "charts") {
        // Checked after the loop because the options may come in any order.
        if (!kind_given) usage_error("charts needs --kind a, r, e or d");
        if (charts.out_dir.empty()) usage_error("charts needs --out DIR");
        // The chart's caption shows the log's name in at most 79 characters,
        // as velk refuses a longer name on its command line.
        if (std::strlen(path) >= sizeof settings.logfile)
            usage_error("the log file name is longer than 79 characters; run velk-export from a folder nearer it");
    }

    export_log log;
    // For items the log is only opened here, with head still null and count 0; the other two
    // commands get a finished index.
    if (int failed = open_or_fail(path, log, command != "items")) return failed;
    int status = 0;
    std::string problem;
    if (command == "items") {
        // The rows go to standard output and the reason to standard error, so a redirected CSV
        // file never holds the message.
        if (!export_items(log, stdout, threads, problem)) {
            std::fprintf(stderr, "velk-export: %s\n", problem.c_str());
            status = 1;
        }
    } else if (command == "summary") {
        export_list_items(log);
        export_summary(log, stdout);
        // Output to a file waits in stdio's buffer, so a full disk may show only at this flush,
        // while the exit status can still tell of it.
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "velk-export: cannot write the summary: %s\n", std::strerror(errno));
            status = 1;
        }
    } else {
        // The sample rate as velk takes it: VELK.CFG in the current folder.
        export_list_items(log);
        // Has to run before settings.samplerate is read on the next line. A rate from the command
        // line wins: --rate 3 gives 3, and without it the -1 falls through to the setting.
        read_config_file();
        charts.sample_rate = rate > 0 ? rate : settings.samplerate;
        charts.log_name = path;
        charts.progress_on_tty = isatty(STDERR_FILENO) != 0;
        // A log without items is a failure for charts only; summary prints its zeros and exits
        // with 0.
        if (log.count == 0) {
            std::fprintf(stderr, "velk-export: %s: the log holds no items\n", path);
            status = 1;
        } else {
            // A negative result means failure, with the reason in problem; otherwise it is the
            // page count for the closing message.
            const int pages = export_charts(log, charts, problem);
            if (pages < 0) {
                std::fprintf(stderr, "velk-export: %s\n", problem.c_str());
                status = 1;
            } else {
                std::fprintf(stderr, "velk-export: %d page%s in %s (PNG) and %s/charts.pdf\n", pages,
                             pages == 1 ? "" : "s", charts.out_dir.c_str(), charts.out_dir.c_str());
            }
        }
    }
    // Reached after success and failure alike once the log is open, so no branch above may return
    // early.
    export_end_log(log);
    return status;
}
