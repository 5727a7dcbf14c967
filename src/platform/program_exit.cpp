/*
 * Unwinds a stack of callbacks, then flushes and exits, with or without a message.
 */
#include "platform/program_exit.h"

#include <cstdarg>
#include <cstdlib>
#include <vector>

namespace {
std::vector<void (*)()> exit_actions;
}

void at_program_exit(void (*action)()) { exit_actions.push_back(action); }

void run_exit_actions() {
    while (!exit_actions.empty()) {
        void (*action)() = exit_actions.back();
        // Popped before the call, so an action that calls program_exit goes on with the rest.
        exit_actions.pop_back();
        action();
    }
}

void program_exit(int code) {
    run_exit_actions();
    std::fflush(nullptr);
    std::exit(code);
}

void fatal_exit(int code, std::FILE* stream, const char* format, ...) {
    // Strings passed in must outlive the actions, as they are formatted only afterwards.
    run_exit_actions();
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    std::fflush(nullptr);
    std::exit(code);
}
