// velk-web: a read-only web server beside velk for one station folder.
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/settings.h"
#include "shell/version.h"
#include "station.h"
#include "web_server.h"
#include "web_token.h"

namespace {

void print_usage(std::FILE* stream) {
    std::fputs(
        "Usage: velk-web [FOLDER] [--listen ADDR:PORT] [--token-file PATH]\n"
        "                [--request-timeout SECONDS] [--idle-timeout SECONDS]\n"
        "                [--fleet ADDRESS]\n"
        "       velk-web --help | --version\n"
        "Serves the station folder (default: the current folder) read-only over HTTP:\n"
        "its logs, each log's counts, items and charts as velk draws them, the items\n"
        "as velk-export's CSV and as JSON, and the run being recorded, live.\n"
        "\n"
        "  --listen ADDR:PORT    the address to listen on (default 127.0.0.1:8470;\n"
        "                        [ADDR]:PORT for IPv6). Any address but the loopback\n"
        "                        needs the access token: made at the first start;\n"
        "                        each start prints a login link that works once.\n"
        "  --token-file PATH     where the token is kept (default\n"
        "                        $STATE_DIRECTORY/token, else\n"
        "                        ~/.local/state/velk-web/token), mode 0600\n"
        "  --request-timeout S   a request's head must come within S seconds (10)\n"
        "  --idle-timeout S      a connection quiet for S seconds is closed (60)\n"
        "  --fleet ADDRESS       also the fleet page, /fleet and /api/fleet: per\n"
        "                        station the totals of velk-fleet's database at\n"
        "                        ADDRESS (as velk-fleet takes it), read-only\n"
        "\n"
        "Exit status: 0 stopped by SIGTERM or SIGINT, 1 cannot serve, 2 bad arguments.\n",
        stream);
}

// It does not return, so code after a failed check may rely on the check: parse_seconds reaches
// its return only with a number in range.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "velk-web: %s\nTry 'velk-web --help'.\n", message.c_str());
    std::exit(2);
}

// The whole text must be a number: "90" gives 90, while "10s" stops at the s, an empty text leaves
// end at its start, and "0" and "3601" are out of range. errno is cleared first because strtol
// sets it on overflow but does not reset it.
unsigned parse_seconds(const std::string& option, const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 3600)
        usage_error(option + " wants seconds from 1 to 3600, not '" + text + "'");
    return static_cast<unsigned>(value);
}

}  // namespace

int main(int argc, char** argv) {
    // An answer of items is half a megabyte of JSON, made, copied and freed
    // at every request. Left to itself, the allocator maps each such block
    // afresh and gives freed memory back at once, so every answer faulted
    // its pages in anew (a third of the time of a page of 1000 items). Blocks
    // up to 4 MiB come from the heap, and up to 16 MiB of freed memory stays.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // In glibc, setting either value also turns off its own adjustment of the mapping threshold,
    // so both stay as set here.
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    std::string folder = ".", listen = "127.0.0.1:8470", token_file;
    web_options options;
    bool folder_given = false;
    // Arguments are taken from left to right: the first --help, --version or error decides, and a
    // repeated option replaces its earlier value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("velk-web %s\n", velk_version_text);
            return 0;
        }
        const bool valued = arg == "--listen" || arg == "--token-file" || arg == "--request-timeout" ||
                            arg == "--idle-timeout" || arg == "--fleet";
        if (valued) {
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            // Stepping i here keeps the loop from taking the value for a folder; a value may
            // therefore begin with a dash.
            const char* value = argv[++i];
            if (arg == "--listen") listen = value;
            if (arg == "--token-file") token_file = value;
            if (arg == "--request-timeout") options.request_seconds = parse_seconds(arg, value);
            if (arg == "--idle-timeout") options.idle_seconds = parse_seconds(arg, value);
            if (arg == "--fleet") options.fleet_database = value;
        } else if (!arg.empty() && arg[0] == '-') {
            // A folder whose name begins with a dash has to be given as ./-name.
            usage_error("unknown option '" + arg + "'");
        } else if (folder_given) {
            usage_error("one station folder only");
        } else {
            folder = arg;
            folder_given = true;
        }
    }
    // Parsed after the loop, so that the default address takes the same path as a given one.
    if (!parse_listen(listen, options.address, options.port))
        usage_error("--listen wants ADDR:PORT (an IP address, [ADDR]:PORT for IPv6), not '" + listen + "'");

    station station_folder;
    std::string problem;
    if (!station_folder.open(folder, problem)) {
        std::fprintf(stderr, "velk-web: %s\n", problem.c_str());
        return 1;
    }
    // The charts' sample rate as velk takes it: VELK.CFG in the station folder.
    if (::fchdir(station_folder.folder_fd()) == 0) read_config_file();
    // A rate outside 1 to 4 becomes 1, so the charts get a rate in that range whatever the
    // settings hold.
    options.sample_rate = settings.samplerate >= 1 && settings.samplerate <= 4 ? settings.samplerate : 1;

    bool made_token = false;
    // On a loopback address the token and the login code stay empty, and the empty code also
    // suppresses the login line printed below.
    if (!address_is_loopback(options.address)) {
        if (token_file.empty()) token_file = default_token_path();
        if (!load_or_make_token(token_file, options.token, made_token, problem)) {
            std::fprintf(stderr, "velk-web: %s\n", problem.c_str());
            return 1;
        }
        // The token file may lie in the station folder. Excluding it by device and inode keeps it
        // out of the listing and out of reach under another name too. This has to come before the
        // threads start, since the exclusions are read without a lock.
        struct stat st;
        if (::stat(token_file.c_str(), &st) == 0) station_folder.exclude(st.st_dev, st.st_ino);
        if (!random_hex(web_login_code_length, options.login_code, problem)) {
            std::fprintf(stderr, "velk-web: %s\n", problem.c_str());
            return 1;
        }
    }

    // SIGPIPE from a pipe whose reader went: the write fails instead.
    ::signal(SIGPIPE, SIG_IGN);
    // sigwait needs both signals blocked in every thread: if one thread left SIGTERM open, its
    // default action would end the process before the stop calls at the end.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);   // the threads started below inherit it

    station_folder.start_watching(250);
    web_server server;
    // A plain return is enough after a failure here: the station's destructor stops and joins the
    // watcher started above.
    if (!server.start(station_folder, options, problem)) {
        std::fprintf(stderr, "velk-web: %s\n", problem.c_str());
        return 1;
    }
    // Only an IPv6 address holds a colon, and a URL needs brackets around it to tell it from the
    // port: "::1" becomes "[::1]".
    const bool v6 = options.address.find(':') != std::string::npos;
    std::string host = v6 ? "[" + options.address + "]" : options.address;
    // A wildcard address is no destination for a link, so the machine's name stands in for it. The
    // zeroed buffer, passed one byte short, keeps the name terminated; if the call fails, the
    // wildcard stays.
    if (options.address == "0.0.0.0" || options.address == "::") {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0 && name[0]) host = name;
    }
    const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
    std::printf("velk-web: serving %s at %s\n", station_folder.name().c_str(), url.c_str());
    if (made_token)
        std::printf("velk-web: a new access token is in %s (programs send it as \"Authorization: Bearer\")\n",
                    token_file.c_str());
    if (!options.login_code.empty())
        std::printf("velk-web: log in with %slogin?code=%s (the link works once)\n", url.c_str(),
                    options.login_code.c_str());
    // Into a pipe or a file stdout is fully buffered, and the process now sleeps: without the
    // flush the login link would not show until the exit.
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // The server goes first because it was started on the station, which must still be there while
    // it stops.
    server.stop();
    station_folder.stop();
    return 0;
}
