// velk-sim: a four-channel fish counter on a serial line, for trying velk
// without one.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

#include "shell/version.h"
#include "sim_counter.h"
#include "sim_sink.h"

namespace {

// The text is itself the format string and no arguments follow, so a percent sign added to it must
// be doubled. The defaults it states are set in sim_settings and parse_options; change them
// together.
void print_usage(std::FILE* stream) {
    std::fprintf(stream,
        "Usage: velk-sim OUTPUT [OPTIONS]\n"
        "Sends the lines of a four-channel fish counter: header lines (S), data lines\n"
        "(D) and end lines (F) of real fish, dummy fish and events that overlap on\n"
        "the channels, each line ending in CR.\n"
        "\n"
        "Output, one of:\n"
        "  --pty              make a pseudo-terminal and print its path on standard\n"
        "                     output, alone on the first line; point VELK_COM1 at it\n"
        "  --link PATH        with --pty: also make PATH a symbolic link to it (a\n"
        "                     name that stays the same when velk-sim is restarted);\n"
        "                     removed when velk-sim ends\n"
        "  --device PATH      write to a serial device, set raw to the baud rate, 7E1\n"
        "  --file PATH        write a ready-made log file: each line with CR LF, as\n"
        "                     velk stores it ('-' for standard output)\n"
        "  --raw              with --file: the bytes exactly as on the line (CR only)\n"
        "\n"
        "Pacing:\n"
        "  --baud RATE        pace the output at RATE baud, 10 bits a character, with\n"
        "                     quiet spells between bursts (default 2400; also sets\n"
        "                     the clock of the header times); up to 100000000, to\n"
        "                     pace a pty at megabytes a second\n"
        "  --fast             flat out: no pacing, no quiet spells (the default with\n"
        "                     --file, unless --baud is given)\n"
        "\n"
        "Content (the same settings and seed give the same bytes):\n"
        "  --seed N           random seed (default 1)\n"
        "  --channels N       channels 1 to N report (1-4, default 4)\n"
        "  --items N          stop after N items (default: no end; 100 with --file)\n"
        "  --bytes N          start no new item once N bytes are out\n"
        "  --gap SECONDS      mean quiet spell between bursts (default 2)\n"
        "  --start HH:MM:SS   time of day of the first header (default 08:00:00)\n"
        "\n"
        "Other:\n"
        "  --hold             at the end, keep the line open until interrupted\n"
        "  --quiet            report neither received bytes nor the summary\n"
        "  --help             this text\n"
        "  --version          the version of velk it comes with\n"
        "\n"
        "Bytes coming back from the line (keys typed in velk's dumb terminal) are\n"
        "reported on standard error as \"velk-sim: received 41 'A'\". At the end, after\n"
        "the reader has taken every byte, a summary goes to standard error: items,\n"
        "lines, bytes and the FNV-1a hash of the bytes as sent on the line.\n"
        "\n"
        "Example:  velk-sim --pty --link /tmp/com1 & VELK_COM1=/tmp/com1 velk\n");
}

// Takes a decimal number only if it fills the whole string and lies in low to high, both included.
// On failure *value keeps its old content, so a caller must test the result before using it.
bool parse_number(const char* text, long long low, long long high, long long* value) {
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    long long number = std::strtoll(text, &end, 10);
    // An empty string fails on end == text, "12x" on the character left at end, and a number too
    // large for long long on errno.
    if (errno != 0 || end == text || *end != '\0' || number < low || number > high) return false;
    *value = number;
    return true;
}

// Gives seconds since midnight: 08:30:15 becomes (8 * 60 + 30) * 60 + 15 = 30615. Single digits
// such as 8:0:0 pass too.
bool parse_time(const char* text, long* seconds) {
    int h, m, s;
    char tail;
    // The final %c is there to catch trailing text: "08:00:00x" converts four fields instead of
    // three and is refused.
    if (std::sscanf(text, "%d:%d:%d%c", &h, &m, &s, &tail) != 3) return false;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
    *seconds = (h * 60L + m) * 60L + s;
    return true;
}

// path and link point into argv and are not owned here. The *_given flags tell an explicit choice
// from a default, which parse_options can settle only after the last option, as options come in
// any order.
struct sim_options {
    enum { none, pty, device, file } output = none;
    const char* path = nullptr;
    const char* link = nullptr;
    bool raw = false;
    bool fast = false;
    bool fast_given = false;
    bool items_given = false;
    bool baud_given = false;
    bool hold = false;
    bool quiet = false;
    sim_settings settings;
};

// format must hold exactly one %s, which takes what; a fixed message is therefore passed as what
// with "%s" as the format. The exit status 2 sets a wrong command line apart from the 1 that main
// returns for a failed open or write.
[[noreturn]] void usage_error(const char* format, const char* what) {
    std::fprintf(stderr, "velk-sim: ");
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\nTry 'velk-sim --help'.\n");
    std::exit(2);
}

sim_options parse_options(int argc, char** argv) {
    // Numbering from 1 to 17 keeps these values clear of the -1 that ends getopt_long and of the
    // '?' (63) it returns for an option it rejects.
    enum { o_pty = 1, o_link, o_device, o_file, o_raw, o_baud, o_fast, o_seed, o_channels, o_items, o_bytes, o_gap,
           o_start, o_hold, o_quiet, o_help, o_version };
    static const option long_options[] = {
        {"pty", no_argument, nullptr, o_pty},           {"link", required_argument, nullptr, o_link},
        {"device", required_argument, nullptr, o_device}, {"file", required_argument, nullptr, o_file},
        {"raw", no_argument, nullptr, o_raw},           {"baud", required_argument, nullptr, o_baud},
        {"fast", no_argument, nullptr, o_fast},         {"seed", required_argument, nullptr, o_seed},
        {"channels", required_argument, nullptr, o_channels}, {"items", required_argument, nullptr, o_items},
        {"bytes", required_argument, nullptr, o_bytes}, {"gap", required_argument, nullptr, o_gap},
        {"start", required_argument, nullptr, o_start}, {"hold", no_argument, nullptr, o_hold},
        {"quiet", no_argument, nullptr, o_quiet},       {"help", no_argument, nullptr, o_help},
        {"version", no_argument, nullptr, o_version},   {nullptr, 0, nullptr, 0}};
    sim_options options;
    long long number = 0;
    // Silences getopt's own messages, so that a rejected option is reported once, by the default
    // case below.
    opterr = 0;
    for (;;) {
        int choice = getopt_long(argc, argv, "", long_options, nullptr);
        if (choice == -1) break;
        // A second output option is refused even if it repeats the first. The kind arrives as an
        // int because the enum has no name to use as a parameter type.
        auto set_output = [&](int kind) {
            if (options.output != sim_options::none) usage_error("%s", "give one of --pty, --device, --file");
            options.output = static_cast<decltype(options.output)>(kind);
        };
        switch (choice) {
        case o_pty: set_output(sim_options::pty); break;
        case o_link: options.link = optarg; break;
        case o_device: set_output(sim_options::device); options.path = optarg; break;
        case o_file: set_output(sim_options::file); options.path = optarg; break;
        case o_raw: options.raw = true; break;
        case o_baud:
            if (!parse_number(optarg, 50, 100000000, &number)) usage_error("bad baud rate '%s'", optarg);
            options.settings.baud = static_cast<unsigned long>(number);
            options.baud_given = true;
            break;
        // --fast wins over --baud in either order: main then turns pacing off, while the baud rate
        // still drives the clock of the header times.
        case o_fast: options.fast = true; options.fast_given = true; break;
        case o_seed:
            if (!parse_number(optarg, 0, INT64_MAX, &number)) usage_error("bad seed '%s'", optarg);
            options.settings.seed = static_cast<std::uint64_t>(number);
            break;
        case o_channels:
            if (!parse_number(optarg, 1, 4, &number)) usage_error("channels must be 1 to 4, not '%s'", optarg);
            options.settings.channels = static_cast<int>(number);
            break;
        case o_items:
            // The upper bound fits a long of 32 bits. The lower bound keeps -1, which means no
            // limit, out of reach; 0 is accepted and gives a run without items.
            if (!parse_number(optarg, 0, INT32_MAX, &number)) usage_error("bad item count '%s'", optarg);
            options.settings.item_limit = static_cast<long>(number);
            options.items_given = true;
            break;
        case o_bytes:
            if (!parse_number(optarg, 0, INT64_MAX, &number)) usage_error("bad byte count '%s'", optarg);
            options.settings.byte_limit = number;
            break;
        case o_gap: {
            char* end = nullptr;
            double gap = std::strtod(optarg, &end);
            // strtod also accepts "nan", for which every comparison is false; testing for the good
            // range and negating it rejects that too.
            if (end == optarg || *end != '\0' || !(gap >= 0 && gap <= 3600)) usage_error("bad gap '%s'", optarg);
            options.settings.mean_gap_seconds = gap;
            break;
        }
        case o_start:
            if (!parse_time(optarg, &options.settings.start_seconds)) usage_error("bad time '%s' (HH:MM:SS)", optarg);
            break;
        case o_hold: options.hold = true; break;
        case o_quiet: options.quiet = true; break;
        // Help and version exit as soon as they are reached, ahead of the checks after the loop,
        // so they work without an output option.
        case o_help: print_usage(stdout); std::exit(0);
        case o_version: std::printf("velk-sim %s\n", velk_version_text); std::exit(0);
        default: usage_error("unknown option '%s'", argv[optind - 1]);
        }
    }
    // getopt_long has by now moved any words that are not options to the end of argv, with optind
    // at the first of them.
    if (optind < argc) usage_error("unexpected argument '%s'", argv[optind]);
    if (options.output == sim_options::none) usage_error("%s", "give one of --pty, --device PATH, --file PATH");
    if (options.link && options.output != sim_options::pty) usage_error("%s", "--link goes with --pty");
    if (options.raw && options.output != sim_options::file) usage_error("%s", "--raw goes with --file");
    // A file has no reader to set the pace or end the run, so it gets defaults of its own. Plain
    // --file stops after 100 items; with --bytes 5000 the item limit stays off and the byte limit
    // alone ends the run.
    if (options.output == sim_options::file) {
        if (!options.fast_given && !options.baud_given) options.fast = true;
        if (!options.items_given && options.settings.byte_limit < 0) options.settings.item_limit = 100;
    }
    return options;
}

// Takes the running hash and returns the next one, so hashing line by line gives the same result
// as hashing all the bytes at once. The unsigned char matters: a negative char would be
// sign-extended and flip the upper bits in the XOR.
std::uint64_t fnv1a(std::uint64_t hash, const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    sim_options options = parse_options(argc, argv);
    // Must come before the sink is opened: from here on a stop signal is held for the sink to read
    // instead of ending the process, so a symbolic link made by --link still gets removed in
    // sink_close.
    sink_install_signals();

    sim_sink sink;
    sink.report_input = !options.quiet;
    char error[1200] = "";
    bool opened = false;
    switch (options.output) {
    case sim_options::pty: opened = sink_open_pty(sink, options.settings.baud, options.link, error, sizeof error); break;
    case sim_options::device:
        opened = sink_open_device(sink, options.path, options.settings.baud, error, sizeof error);
        break;
    default: opened = sink_open_file(sink, options.path, error, sizeof error); break;
    }
    if (!opened) {
        std::fprintf(stderr, "velk-sim: %s\n", error);
        return 1;
    }
    if (sink.kind == sim_sink::pty) {
        std::printf("%s\n", sink.pty_path);
        // Standard output to a pipe is buffered in full, so without the flush a script waiting for
        // the path might not see it while the program runs.
        std::fflush(stdout);
    }
    // A rate of 0 means unpaced: lines are collected in the sink's buffer and pauses are ignored.
    sink_set_pacing(sink, options.fast ? 0 : options.settings.baud);

    sim_counter counter;
    sim_start(counter, options.settings);
    // The FNV-1a starting value for 64 bits; a run that produces no line reports it unchanged.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    bool log_format = sink.kind == sim_sink::file && !options.raw;
    bool ok = true;
    for (;;) {
        sim_output out;
        sim_next(counter, out);
        if (out.what == sim_output::finished) break;
        if (out.what == sim_output::pause) {
            // Only moves the due time of the next write; the waiting itself happens inside
            // sink_write.
            sink_pause(sink, out.seconds);
            continue;
        }
        // Hashed before the LF is added, so a log file and a serial line with the same seed and
        // settings report the same hash. The byte count in the summary leaves the LF out as well.
        hash = fnv1a(hash, out.text);
        if (log_format) out.text += '\n';
        // False means a write error or a stop signal; which of the two it was is settled by the
        // return statements at the end.
        if (!sink_write(sink, out.text.data(), out.text.size())) {
            ok = false;
            break;
        }
    }
    // Comes before the summary because buffered bytes are still to be written, and a pty reader
    // may not have taken everything yet.
    if (ok) sink_drain(sink);
    if (!options.quiet) {
        // kind_count is indexed by item_kind, so the order of the arguments follows that enum:
        // real fish, dummy fish, event.
        std::fprintf(stderr,
                     "velk-sim: %ld items (%ld real fish, %ld dummy fish, %ld events), %lld lines, %lld bytes, "
                     "fnv1a %016llx\n",
                     counter.items_started, counter.kind_count[0], counter.kind_count[1], counter.kind_count[2],
                     counter.lines_out, counter.bytes_out, static_cast<unsigned long long>(hash));
    }
    // Has to precede sink_close, since closing the pty would hang up on a reader that is still
    // attached.
    if (ok && options.hold) sink_hold(sink);
    sink_close(sink);
    // Tested before ok, because a stop in the middle of a write also leaves ok false and yet
    // counts as a normal end.
    if (sink_stop_requested()) return 0;
    return ok ? 0 : 1;
}
