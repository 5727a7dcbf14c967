/*
 * Remembers the last connected state of one serial port and, when a check finds it different, puts
 * a timed message on the message row. The constructor takes the starting state and registers the
 * check as the events watch; the destructor removes the watch and marks the port as unwatched. One
 * file-level record carries the port, the state, the message length and the clock between them, so
 * one run can be watched at a time.
 */
#include "serial/link_notice.h"

#include <cstdio>
#include <ctime>

#include "platform/console.h"
#include "platform/events.h"
#include "platform/pc.h"

namespace {

struct link_notice_state {
    int port = -1;            // -1: no run watches
    int connected = -1;       // the state last seen
    int shown_length = 0;     // columns the last message took
    long (*clock)() = nullptr;
};
link_notice_state notice;

long local_seconds_of_day() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts.tm_hour * 3600L + parts.tm_min * 60L + parts.tm_sec;
}

}  // namespace

// Writes the text into row 25's cells; the last column stays untouched, as
// a write there would scroll the screen on the PC.
void link_notice_show(const char* text) {
    text_cell* row = console.cells[link_notice_row - 1];
    int column = link_notice_column - 1;
    int length = 0;
    for (; text[length] && column + length < screen_columns - 1; ++length)
        row[column + length] = text_cell{static_cast<unsigned char>(text[length]), 7};
    for (int i = length; i < notice.shown_length && column + i < screen_columns - 1; ++i)
        row[column + i] = text_cell{' ', 7};
    notice.shown_length = length;
    ++console.generation;
}

link_notice_run::link_notice_run(int port_index) {
    notice.port = port_index;
    notice.connected = serial_device_connected(port_index);
    notice.shown_length = 0;
    // The watch is set last, so its first check already has a port and a starting state to compare
    // with.
    events_set_watch(link_notice_check);
}

link_notice_run::~link_notice_run() {
    events_set_watch(nullptr);
    notice.port = -1;
}

void link_notice_check() {
    if (notice.port < 0) return;
    int connected = serial_device_connected(notice.port);
    // A negative state is neither shown nor stored; the next 0 or 1 is compared with the state
    // stored before it.
    if (connected == notice.connected || connected < 0) return;
    notice.connected = connected;
    long seconds = (notice.clock ? notice.clock() : local_seconds_of_day()) % 86400;
    // The remainder keeps its sign in C++, so a clock that gives -1 becomes 86399 and is shown as
    // 23:59:59.
    if (seconds < 0) seconds += 86400;
    char text[screen_columns + 1];
    std::snprintf(text, sizeof text, "COM%d %s %s at %02ld:%02ld:%02ld", notice.port + 1,
                  serial_device_name(notice.port), connected ? "back" : "lost", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    link_notice_show(text);
}

void set_link_notice_clock(long (*seconds_of_day)()) { notice.clock = seconds_of_day; }
