// The spine of the program: start-up, the main loop that picks one
// operation per pass, the keyboard-break handler and shut-down.
//
// Thread: the program thread.
#pragma once

// Runs the program on the console; returns the exit code after a confirmed
// quit. The host adapters are started by the caller.
int velk_main(int argc, const char* const* argv);

// Closes graphics and unwinds to the top of the main loop; never returns.
[[noreturn]] void ctrl_break_handler();
