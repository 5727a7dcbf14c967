// Menu items 2 and 5: the counter's lines summarised on the screen and,
// when recording, appended to a log file, guarded by the check file
// velk.chk, which exists exactly while a recording run is under way.
//
// Beyond the line-by-line log: records are handed to the system whenever
// the reader has caught up with the counter (nothing waits in the ring) and
// at every end line, so that a line the program has taken is never held
// back while it waits, and a counter flat out costs one write per batch,
// not per line. After an end line the log is written to the disk on a
// thread of its own, so that the disk's pace never holds up the reader: the
// disk write follows the end line at once, or, in a stream of end lines,
// within 200 ms of the last write. The log is closed at once when the reader
// has caught up, else when it next does. Records that cannot be written
// whole (disk full) are cut off again and counted as lost, with a message
// on the logging screen; recording goes on when space returns. A shutdown
// request (SIGTERM) syncs and closes the log and keeps the check file, so
// recording resumes at the next start.
//
// Thread: the program thread.
#pragma once

extern const char check_file_name[];   // "velk.chk"

// record_to_file 1: recording (menu item 2, and the automatic resume);
// 0: display only (menu item 5).
void logging_mode(int record_to_file);

// What the run records, for tests and the exit action.
struct logging_state {
    char log_name[80] = "";
    void* log_file = nullptr;    // std::FILE*, open from a line to the end line after it (or until the reader catches up)
    long good_size = 0;          // bytes of whole records in the log
    long lines_written = 0;
    long lines_lost = 0;         // records that could not be written
    long held_records = 0;       // records in the stream's buffer, not yet handed to the system
    long held_bytes = 0;
    bool close_due = false;      // an end line was written while more lines waited
    bool items_held = false;     // held records end with an end line: handed over when the reader catches up
    bool reporting_failure = false;
};
extern logging_state logging;
void logging_reset();
