// velk-fleet: the items of many stations in one database. Each command is
// a function of its own; main only picks it.
#include <cstdio>
#include <cstring>

#include "collect_command.h"
#include "shell/version.h"

namespace {

void print_usage(std::FILE* stream) {
    std::fputs(
        "Usage: velk-fleet collect --config FILE --db URL [options]\n"
        "       velk-fleet --help | --version\n"
        "collect  pulls the new items of every station in FILE from its velk-web\n"
        "         into the database (velk-fleet collect --help for its options).\n",
        stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0) {
        print_usage(stdout);
        return 0;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::printf("velk-fleet %s\n", velk_version_text);
        return 0;
    }
    if (std::strcmp(command, "collect") == 0) return collect_command(argc - 2, argv + 2);
    std::fprintf(stderr, "velk-fleet: unknown command '%s'\nTry 'velk-fleet --help'.\n", command);
    return 2;
}
