// Ending the program from anywhere: the registered exit actions run (the
// receive interrupt removed, the terminal restored), then a fatal message
// reaches the real stdout or stderr, where the user sees it, and the program
// ends with its exit code.
//
// Thread: the program thread.
#pragma once

#include <cstdio>

// Actions run by program_exit, the last registered first.
void at_program_exit(void (*action)());
// Runs the actions once; later calls do nothing. Also for normal shut-down.
void run_exit_actions();
[[noreturn]] void program_exit(int code);
// stream is stdout or stderr.
[[noreturn]] void fatal_exit(int code, std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
