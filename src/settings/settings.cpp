/*
 * Holds the program's one settings record and fills it from the arguments or from the
 * configuration file. With two or more arguments the port, rate and printer come from them and the
 * file is left alone; otherwise a single argument may set the command line's log file name and the
 * file is then read. Both ways parse numbers with the same routine and share the rate check. A
 * value that is refused mostly leaves the earlier one standing, so settings_reset or the record's
 * initial values supply the defaults.
 */
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

#include "platform/c_text.h"
#include "platform/dos.h"

settings_record settings;
char cmdline_log_file[80] = "";
const std::uint16_t baud_table[6] = {300, 1200, 2400, 4800, 9600, 19200};

namespace {

// The keywords of VELK.CFG, in the order they are tried.
const char* const config_keywords[] = {"port", "baud", "printer", "logfile", "samplerate", nullptr};

void apply_setting(const char* keyword, const char* value) {
    int number = c_text::atoi(value);
    if (std::strcmp(keyword, "port") == 0) {
        settings.port = number;   // checked by link_open at start-up
    } else if (std::strcmp(keyword, "baud") == 0) {
        // A rate outside the table is dropped: baud:1201 leaves the rate as it was.
        if (baud_is_valid(number)) settings.baud = static_cast<unsigned>(number);
    } else if (std::strcmp(keyword, "printer") == 0) {
        if (number == 0 || number == 1) settings.printer = number;
    } else if (std::strcmp(keyword, "logfile") == 0) {
        while (*value == ' ') ++value;
        std::snprintf(settings.logfile, sizeof settings.logfile, "%s", value);
    } else if (std::strcmp(keyword, "samplerate") == 0) {
        if (number >= 0 && number <= 4) settings.samplerate = number;
    }
}

}  // namespace

void settings_reset() {
    settings = settings_record{};
    cmdline_log_file[0] = '\0';
}

// Takes a long and compares before any narrowing, so a value such as 67936, which would be 2400 in
// 16 bits, does not match.
int baud_is_valid(long value) {
    for (std::uint16_t rate : baud_table)
        if (value == rate) return 1;
    return 0;
}

bool read_command_line(int argc, const char* const* argv, char* problem, int problem_size) {
    int count = argc - 1;
    if (count >= 2) {
        int port = c_text::atoi(argv[1]);
        // Unlike the file's port, this one is forced into range: 7 becomes 1.
        settings.port = port >= 1 && port <= 4 ? port : 1;
        int baud = c_text::atoi(argv[2]);
        if (baud_is_valid(baud)) settings.baud = static_cast<unsigned>(baud);
        if (count >= 3) {
            int printer = c_text::atoi(argv[3]);
            if (printer == 0 || printer == 1) settings.printer = printer;
        }
        return true;
    }
    // A single argument of one character is passed over, and the file is read as if there were
    // none.
    if (count == 1 && std::strlen(argv[1]) >= 2) {
        // The array's 80 bytes include the NUL, so a name of 79 characters passes and one of 80 is
        // refused before the file is read.
        if (std::strlen(argv[1]) >= sizeof cmdline_log_file) {
            std::snprintf(problem, static_cast<std::size_t>(problem_size),
                          "log file name longer than %d characters: %.40s...",
                          static_cast<int>(sizeof cmdline_log_file) - 1, argv[1]);
            return false;
        }
        std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", argv[1]);
    }
    read_config_file();
    return true;
}

int read_config_file() {
    std::FILE* file = dos::fopen("VELK.CFG", "rt");
    if (!file) return 0;
    char line[80];
    while (std::fgets(line, sizeof line, file)) {
        std::size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n') {
            line[--length] = '\0';
            if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
        }
        // Lowers the whole line, the value included, so keywords match in either case and a log
        // file name from here is stored in lower case.
        c_text::strlwr(line);
        char* keyword = line;
        while (*keyword == ':') ++keyword;
        if (*keyword == '\0') break;   // an empty line ends the reading
        // The first colon after the keyword divides the line; later ones stay in the value, so
        // logfile:a:b gives a:b.
        char* colon = std::strchr(keyword, ':');
        const char* value = "";
        if (colon) {
            *colon = '\0';
            value = colon + 1;
        }
        for (int i = 0; config_keywords[i]; ++i) {
            // A keyword matches when it begins with the entry.
            if (std::strncmp(keyword, config_keywords[i], std::strlen(config_keywords[i])) == 0)
                apply_setting(config_keywords[i], value);
        }
    }
    std::fclose(file);
    return 1;
}
