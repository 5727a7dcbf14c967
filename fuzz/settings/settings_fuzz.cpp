// VELK.CFG and the command line on any bytes: the settings stay within
// their fields, whatever the file or the arguments hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "settings/settings.h"

namespace {

// Each input is turned into either a VELK.CFG on disk or an argument list, is read into the shared
// settings, and those are then checked against their limits. The flag outlives a call, so one
// directory serves the whole process.
bool in_scratch_dir = false;
// Must be a writable array: mkdtemp puts the real name over the X's, and the removal at exit reads
// it from here.
char scratch_dir[] = "/tmp/velk-fuzz-settings-XXXXXX";

void remove_scratch_dir() {
    std::error_code error;
    std::filesystem::remove_all(scratch_dir, error);
}

void enter_scratch_dir() {
    if (in_scratch_dir) return;
    if (mkdtemp(scratch_dir) && chdir(scratch_dir) == 0) {
        in_scratch_dir = true;
        std::atexit(remove_scratch_dir);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enter_scratch_dir();
    // The first byte chooses: VELK.CFG contents, or NUL-separated arguments.
    if (size == 0) return 0;
    // The settings are global, so without this a value from the previous input would carry over.
    settings_reset();
    if (data[0] & 1) {
        std::FILE* file = std::fopen("VELK.CFG", "wb");
        if (!file) return 0;
        std::fwrite(data + 1, 1, size - 1, file);
        std::fclose(file);
        read_config_file();
    } else {
        std::remove("VELK.CFG");
        std::vector<std::string> parts(1, "velk");
        std::string current;
        for (std::size_t i = 1; i < size; ++i) {
            if (data[i] == 0) {
                parts.push_back(current);
                current.clear();
            } else {
                current += static_cast<char>(data[i]);
            }
        }
        // The last argument has no NUL after it: 00 'a' 00 'b' gives velk, a, b.
        parts.push_back(current);
        std::vector<const char*> argv;
        // Pointers are taken by reference and only once parts has stopped growing, since growth
        // may move the strings.
        for (const auto& p : parts) argv.push_back(p.c_str());
        char problem[160];
        read_command_line(static_cast<int>(argv.size()), argv.data(), problem, sizeof problem);
    }
    if (std::memchr(settings.logfile, '\0', sizeof settings.logfile) == nullptr) std::abort();
    if (std::memchr(cmdline_log_file, '\0', sizeof cmdline_log_file) == nullptr) std::abort();
    if (settings.samplerate < 0 || settings.samplerate > 4) std::abort();
    if (!baud_is_valid(settings.baud)) std::abort();
    return 0;
}
