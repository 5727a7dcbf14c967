// The serial link's state seen during a run: while a recording or display
// run or the dumb terminal reads the line, a device that goes away or comes
// back is named on row 25, the row those screens leave to themselves last
// ("COM1 /dev/ttyUSB0 lost at 11:22:17", later "... back at 11:22:20").
// The run's records and log file are not touched; the message is written
// into the screen's cells beside the run's output, cursor and attribute kept.
//
// The check runs after every wake-up of the program's waits (events.h); the
// receiving thread wakes the program when the device goes or returns.
//
// Thread: the program thread.
#pragma once

// Starts watching the port with index `port_index` (0..3) for the run;
// nothing is shown until its state changes. Ends the watch when the value
// goes out of scope, also when a keyboard break unwinds the run.
struct link_notice_run {
    explicit link_notice_run(int port_index);
    ~link_notice_run();
    link_notice_run(const link_notice_run&) = delete;
    link_notice_run& operator=(const link_notice_run&) = delete;
};

// Writes a run's message on the message row (a shorter one blanks the rest
// of the last); a later change of the link writes over it.
void link_notice_show(const char* text);

// Looks at the port's state now and shows a change (what the watch runs).
void link_notice_check();

// The time of day shown, as seconds since midnight; tests replace it.
// nullptr puts the machine's local time back.
void set_link_notice_clock(long (*seconds_of_day)());

// The message row and its first column.
constexpr int link_notice_row = 25;
constexpr int link_notice_column = 1;
