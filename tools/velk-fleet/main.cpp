// velk-fleet: the items of many stations in one database. `load` reads a
// station's own logs into it (SQLite at a station, or PostgreSQL), only
// what is new since its last run; `collect` pulls many stations' items from
// their velk-web into one; `summary` prints the totals per station.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "collect_command.h"
#include "fleet_load.h"
#include "fleet_store.h"
#include "fleet_summary.h"
#include "shell/version.h"

namespace {

void print_usage(std::FILE* stream) {
    std::fputs(
        "Usage: velk-fleet load [--database ADDRESS] [--station NAME] [--match PATTERN]\n"
        "                       [--threads N] PATH...\n"
        "       velk-fleet collect --config FILE [--database ADDRESS] [--jobs N] [--tries N]\n"
        "                          [--retry-wait SECONDS] [--timeout SECONDS] [--page-size N]\n"
        "       velk-fleet summary [--database ADDRESS]\n"
        "       velk-fleet migrate [--database ADDRESS]\n"
        "       velk-fleet --help | --version\n"
        "The items of velk's logs, as `velk-export items` has them, in a database.\n"
        "\n"
        "load     stores what is new in the station's logs since the last load: each\n"
        "         PATH is a log file or a folder whose files matching PATTERN\n"
        "         (default *.log, case ignored) are the logs. A log that grew is read\n"
        "         on; one cut short or replaced is loaded anew. One line per log.\n"
        "           --station the station's name (default: $VELK_FLEET_STATION,\n"
        "                     else the host's name)\n"
        "           --threads the worker threads that count the items (default:\n"
        "                     one for every processor core but one)\n"
        "collect  pulls what is new at every station of the config FILE from its\n"
        "         velk-web into the database, several stations at once; a station\n"
        "         that fails is tried again later and named (velk-fleet collect --help).\n"
        "summary  per station its items by kind and channel, and the newest item's\n"
        "         time (the log file's, when that item was loaded).\n"
        "migrate  creates the tables or brings them up to date (load does it too).\n"
        "\n"
        "ADDRESS (default: $VELK_FLEET_DATABASE) is an SQLite file (sqlite:PATH or\n"
        "a PATH) or a PostgreSQL database (postgresql://... or pg:CONNINFO).\n"
        "\n"
        "Exit status: 0 done, 1 a log or the database could not be read or\n"
        "written (the database is then as before that log), 2 bad arguments.\n",
        stream);
}

// Ends the process with status 2 and never returns, so callers need no return after it. std::exit
// does not unwind the stack, so a store held by a caller would not be destroyed; in this file each
// call comes before fleet_open_store has returned one.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "velk-fleet: %s\nTry 'velk-fleet --help'.\n", message.c_str());
    std::exit(2);
}

// Options are keyed by their full name with the dashes, and one given twice keeps its last value.
// The paths keep the order and the duplicates of the command line.
struct arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> paths;
};

// The command's options (each with a value) and its other words.
arguments parse(int argc, char** argv, std::initializer_list<const char*> known) {
    arguments args;
    // Starts at 2 because argv[0] is the program and argv[1] the command.
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        // Only a leading "--" makes an option, so "-x" is taken as a path.
        if (word.rfind("--", 0) != 0) {
            args.paths.push_back(word);
            continue;
        }
        bool ok = false;
        for (const char* k : known) ok = ok || word == k;
        // The whole word must match a known name, so "--station=NAME" is refused as unknown.
        if (!ok) usage_error("unknown option " + word + " for " + argv[1]);
        if (i + 1 >= argc) usage_error(word + " needs a value");
        // The next word is the value whatever it looks like, even another option's name. Stepping
        // past it keeps it out of the paths: in "load --threads 4 logs", i goes from 2 to 3 for
        // the "4", and the loop resumes at 4 with "logs".
        args.options[word] = argv[++i];
    }
    return args;
}

// The command line wins over the environment, which wins over the fallback. An option given as an
// empty string still wins and is returned empty, while an empty environment variable counts as
// unset.
std::string option_or(const arguments& args, const char* name, const char* environment, const std::string& fallback) {
    const auto it = args.options.find(name);
    if (it != args.options.end()) return it->second;
    // Null means that the option has no variable, as for --match; std::getenv must not be given
    // null.
    if (environment) {
        const char* value = std::getenv(environment);
        if (value && *value) return value;
    }
    return fallback;
}

std::string database_of(const arguments& args) {
    const std::string address = option_or(args, "--database", "VELK_FLEET_DATABASE", "");
    // Reached when neither source names a database, and also by --database "" even if the variable
    // is set.
    if (address.empty()) usage_error("no database: give --database or set VELK_FLEET_DATABASE");
    return address;
}

// "logs/a.log" gives "a.log", a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Arguments are checked in full before the database is opened, so a usage error leaves it
// untouched. After that, a log that fails sets the status to 1 and the others are still loaded.
int run_load(const arguments& args) {
    const std::string address = database_of(args);
    char host[256] = "";
    // One byte is held back because a truncated host name need not be null-terminated; the array's
    // zero fill then ends it. On failure the name is emptied, which leads to the "no station name"
    // error unless the option or the variable gives one.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    const std::string station = option_or(args, "--station", "VELK_FLEET_STATION", host);
    if (station.empty()) usage_error("no station name: give --station");
    const std::string pattern = option_or(args, "--match", nullptr, "*.log");
    fleet_load_options options;
    if (const auto it = args.options.find("--threads"); it != args.options.end()) {
        char* end = nullptr;
        const long n = std::strtol(it->second.c_str(), &end, 10);
        // The first test catches a value without digits, the second trailing characters such as
        // "8x". A number too large for long comes back as LONG_MAX or LONG_MIN and fails the range
        // test, so errno is not needed.
        if (end == it->second.c_str() || *end != '\0' || n < 1 || n > 64)
            usage_error("--threads wants a whole number from 1 to 64, not '" + it->second + "'");
        options.threads = static_cast<unsigned>(n);
    }
    if (args.paths.empty()) usage_error("load needs the station's log files or their folder");

    std::vector<std::string> files;
    int status = 0;
    for (const std::string& path : args.paths) {
        std::string problem;
        if (!fleet_list_logs(path, pattern, files, problem)) {
            std::fprintf(stderr, "velk-fleet: %s\n", problem.c_str());
            // The status is remembered, and the remaining paths are still listed and loaded.
            status = 1;
        }
    }
    // A log is known by its name alone: two of one name would be one log.
    std::map<std::string, std::string> by_name;
    for (const std::string& file : files) {
        // emplace keeps the first entry. The same path met twice passes quietly and is loaded
        // once, but a/x.log and b/x.log end the run.
        const auto [it, made] = by_name.emplace(base_name(file), file);
        if (!made && it->second != file)
            usage_error("two logs named " + it->first + ": " + it->second + " and " + file);
    }

    options.before_commit = [&station](const fleet_log_outcome& o) {
        // The loading loop prints the line for an unchanged log itself, so printing here too could
        // repeat it.
        if (o.change == fleet_log_change::unchanged) return;
        std::printf("%s/%s: %s, %lld items read from item %lld, %lld in all\n", station.c_str(), o.name.c_str(),
                    fleet_change_name(o.change), static_cast<long long>(o.items_read),
                    static_cast<long long>(o.first_item), static_cast<long long>(o.items));
        std::fflush(stdout);
    };
    try {
        auto store = fleet_open_store(address);
        store->migrate();
        store->begin();
        const std::int64_t station_id = store->upsert_station(station);
        // The station is committed on its own, so that the rollback after a failed log cannot take
        // back the row that station_id refers to.
        store->commit();
        // The map yields the logs sorted by name, not in command line order.
        for (const auto& [name, file] : by_name) {
            fleet_log_outcome outcome;
            std::string problem;
            try {
                if (!fleet_load_log(*store, station_id, file, name, options, outcome, problem)) {
                    std::fprintf(stderr, "velk-fleet: %s (not loaded)\n", problem.c_str());
                    status = 1;
                } else if (outcome.change == fleet_log_change::unchanged) {
                    std::printf("%s/%s: unchanged, %lld items\n", station.c_str(), name.c_str(),
                                static_cast<long long>(outcome.items));
                }
            } catch (const fleet_store_error& e) {
                // Drops what the failed log had written before the next one starts. If the
                // rollback itself throws a fleet_store_error, the outer handler ends the run.
                store->rollback();
                std::fprintf(stderr, "velk-fleet: %s: %s (not loaded)\n", file.c_str(), e.what());
                status = 1;
            }
        }
    } catch (const fleet_store_error& e) {
        std::fprintf(stderr, "velk-fleet: %s\n", e.what());
        return 1;
    }
    std::fflush(stdout);
    return status;
}

int run_summary(const arguments& args) {
    if (!args.paths.empty()) usage_error("summary takes no file names");
    try {
        auto store = fleet_open_store(database_of(args));
        fleet_write_summary(store->summary(), stdout);
    } catch (const fleet_store_error& e) {
        std::fprintf(stderr, "velk-fleet: %s\n", e.what());
        return 1;
    }
    // Output may still sit in the stdio buffer, so a full disk can first show at this flush; the
    // status then reports it.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_migrate(const arguments& args) {
    if (!args.paths.empty()) usage_error("migrate takes no file names");
    try {
        auto store = fleet_open_store(database_of(args));
        // The temporary string from describe() lives until the printf call is over, so its c_str()
        // stays valid.
        std::printf("%s: schema version %d\n", store->describe().c_str(), store->migrate());
    } catch (const fleet_store_error& e) {
        std::fprintf(stderr, "velk-fleet: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage_error("no command given");
    const std::string command = argv[1];
    // Help is recognised only as the first word here; "load --help" goes to parse, which refuses
    // it as an unknown option.
    if (command == "--help" || command == "-h") {
        print_usage(stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("velk-fleet %s\n", velk_version_text);
        return 0;
    }
    if (command == "load")
        return run_load(parse(argc, argv, {"--database", "--station", "--match", "--threads"}));
    // The command gets only the words after its name, so its argv[0] is already an option or other
    // word, not a program name.
    if (command == "collect") return collect_command(argc - 2, argv + 2);
    if (command == "summary") return run_summary(parse(argc, argv, {"--database"}));
    if (command == "migrate") return run_migrate(parse(argc, argv, {"--database"}));
    usage_error("unknown command " + command);
}
