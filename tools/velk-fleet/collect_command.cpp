/*
 * Turns the command line into a station list, run options and a database address, hands them to
 * collect_all, and turns the outcomes into a report and an exit status. The stages run in a fixed
 * order: arguments, config, schema, libcurl, stations. Each stage returns on failure before the
 * next begins, so a bad argument or config ends the run before the database is opened. Argument
 * errors travel as usage_error exceptions to one handler, while later stages return false with the
 * reason in a shared string. The report goes to standard output, errors and retry notices to
 * standard error.
 */
#include "collect_command.h"

#include <curl/curl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collect_config.h"
#include "collect_run.h"
#include "collect_store.h"

namespace {

const char usage_text[] =
    "Usage: velk-fleet collect --config FILE [--database ADDRESS] [--jobs N] [--tries N]\n"
    "                          [--retry-wait SECONDS] [--timeout SECONDS] [--page-size N]\n"
    "Pulls the new items of every station in FILE from its velk-web into the\n"
    "database ADDRESS (default: $VELK_FLEET_DATABASE), several stations at once.\n"
    "Only reads at the stations. One line per station: complete, or NOT\n"
    "complete with the reason.\n"
    "  --jobs        stations worked on at once (default 8)\n"
    "  --tries       passes a failing station gets in this run (default 3)\n"
    "  --retry-wait  seconds before a failed station's second pass, doubled for\n"
    "                each further one (default 5)\n"
    "  --timeout     seconds one request may take (default 30)\n"
    "  --page-size   items asked for per request, 1 to 1000 (default 1000)\n"
    "Exit status: 0 every station complete, 1 one or more not, 2 bad arguments\n"
    "or config, 3 the database could not be opened.\n";

// Carries the finished message to the handler in collect_command, which prints it and returns 2.
// It does not derive from std::exception, so a handler for that type would not catch it.
struct usage_error {
    std::string message;
};

// The whole text must be a number: "5s" stops strtod at the s and is refused, and an empty text
// leaves end at its start. isfinite is needed because strtod accepts "inf" and "nan", and a nan
// would slip past both comparisons. Both bounds are allowed values.
double parse_number(const std::string& option, const char* text, double low, double high) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure here.
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low || value > high) {
        char range[64];
        std::snprintf(range, sizeof range, " wants a number from %g to %g", low, high);
        throw usage_error{option + range + ", not '" + text + "'"};
    }
    return value;
}

// Goes through parse_number, so "8.0" and "1e1" are taken as 8 and 10 while "2.5" is refused. The
// range is checked before the cast, which therefore cannot overflow.
long parse_whole(const std::string& option, const char* text, long low, long high) {
    const double value = parse_number(option, text, static_cast<double>(low), static_cast<double>(high));
    if (value != std::floor(value)) throw usage_error{option + " wants a whole number, not '" + std::string(text) + "'"};
    return static_cast<long>(value);
}

// Builds one line from several printf calls. With 2 logs, 1 new item, 1 log reloaded and 2 passes
// it reads "NAME: complete: 2 logs, 1 new item, 1 loaded anew (on pass 2)".
void print_outcome(const station_outcome& o) {
    if (o.complete) {
        std::printf("%s: complete: %zu log%s, %llu new item%s", o.name.c_str(), o.logs, o.logs == 1 ? "" : "s",
                    static_cast<unsigned long long>(o.new_items), o.new_items == 1 ? "" : "s");
        if (o.reloaded > 0) std::printf(", %zu loaded anew", o.reloaded);
        if (o.passes > 1) std::printf(" (on pass %d)", o.passes);
        std::printf("\n");
    } else {
        std::printf("%s: NOT complete after %d pass%s: %s", o.name.c_str(), o.passes, o.passes == 1 ? "" : "es",
                    o.problem.c_str());
        // A station can fail after part of its items were stored, so the count is shown here too.
        if (o.new_items > 0)
            std::printf(" (%llu new items stored before)", static_cast<unsigned long long>(o.new_items));
        std::printf("\n");
    }
}

}  // namespace

int collect_command(int argc, char** argv) {
    std::string config, db;
    collect_options options;
    try {
        // Starts at index 0, so the caller must pass argv already past the program name and the
        // subcommand.
        for (int i = 0; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help") {
                std::fputs(usage_text, stdout);
                return 0;
            }
            static const char* const valued[] = {"--config", "--database", "--jobs",     "--tries",
                                                 "--retry-wait", "--timeout", "--page-size"};
            bool known = false;
            // The name is checked before the value, so a misspelt last option is reported as
            // unknown and not as lacking a value.
            for (const char* name : valued) known = known || arg == name;
            if (!known)
                throw usage_error{arg.rfind("--", 0) == 0 ? "unknown option '" + arg + "'"
                                                          : "unknown argument '" + arg + "'"};
            if (i + 1 >= argc) throw usage_error{arg + " needs a value"};
            // The next argument is the value whatever it looks like: "--config --help" names a
            // file called --help. When an option is repeated, the last value wins.
            const char* value = argv[++i];
            // The timeout is given in seconds and kept in milliseconds, so 2.5 becomes 2500. Its
            // lower bound of 0.1 gives 100 and keeps it away from 0, which libcurl takes as no
            // limit.
            if (arg == "--config") config = value;
            else if (arg == "--database") db = value;
            else if (arg == "--jobs") options.jobs = static_cast<unsigned>(parse_whole(arg, value, 1, 64));
            else if (arg == "--tries") options.tries = static_cast<int>(parse_whole(arg, value, 1, 20));
            else if (arg == "--retry-wait") options.retry_wait_s = parse_number(arg, value, 0, 3600);
            else if (arg == "--timeout") options.timeout_ms = static_cast<long>(parse_number(arg, value, 0.1, 3600) * 1000);
            else if (arg == "--page-size") options.page_size = static_cast<std::size_t>(parse_whole(arg, value, 1, 1000));
        }
        if (config.empty()) throw usage_error{"collect needs --config FILE"};
        // The option wins over the environment. A variable that is set but empty counts as not set
        // and ends in the error below.
        if (db.empty()) {
            const char* from_environment = std::getenv("VELK_FLEET_DATABASE");
            if (from_environment != nullptr) db = from_environment;
        }
        if (db.empty()) throw usage_error{"no database: give --database or set VELK_FLEET_DATABASE"};
    } catch (const usage_error& e) {
        std::fprintf(stderr, "velk-fleet: %s\nTry 'velk-fleet collect --help'.\n", e.message.c_str());
        return 2;
    }

    std::vector<collect_station> stations;
    std::string problem;
    if (!read_collect_config(config, stations, problem)) {
        std::fprintf(stderr, "velk-fleet: %s\n", problem.c_str());
        return 2;
    }
    // The schema is made or brought up to date once, before the workers
    // open connections of their own.
    if (!open_collect_target(db, true, problem)) {
        std::fprintf(stderr, "velk-fleet: the database could not be opened: %s\n", problem.c_str());
        return 3;
    }
    // Must come before collect_all, whose workers use libcurl; the matching cleanup waits until
    // collect_all has returned.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "velk-fleet: libcurl could not start\n");
        return 1;
    }
    // The opener passes false because the schema was dealt with above. It holds db by reference,
    // so db must outlive the run.
    const auto outcomes = collect_all(
        stations, [&db](std::string& why) { return open_collect_target(db, false, why); }, options,
        [](const std::string& station, int pass, double wait_s, const std::string& why) {
            std::fprintf(stderr, "velk-fleet: %s: pass %d failed: %s; again in %g s\n", station.c_str(), pass,
                         why.c_str(), wait_s);
        });
    curl_global_cleanup();

    std::size_t complete = 0;
    for (const station_outcome& o : outcomes) {
        print_outcome(o);
        if (o.complete) ++complete;
    }
    std::printf("%zu of %zu station%s complete\n", complete, outcomes.size(), outcomes.size() == 1 ? "" : "s");
    std::fflush(stdout);
    // An empty list would also give 0 here, but read_collect_config refuses a config without
    // stations.
    return complete == outcomes.size() ? 0 : 1;
}
