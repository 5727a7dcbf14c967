#include "logging/logging_mode.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/c_text.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/program_exit.h"
#include "serial/link_notice.h"
#include "serial/rx_ring.h"
#include "settings/settings.h"

const char check_file_name[] = "velk.chk";
logging_state logging;

namespace {

bool exit_action_registered = false;

std::FILE* log_stream() { return static_cast<std::FILE*>(logging.log_file); }

void report_write_problem(const char* what);
void report_recovery();

// The log stays open while the counter's bytes keep coming within this
// time of each other: a counter that sends fast catches the reader up after
// nearly every read, and opening and closing the log for each of them was
// a fifth of the recording's CPU time at 10 MB/s. What was handed over is
// with the system and on its way to the disk either way.
constexpr int close_after_quiet_ms = 200;

// The close after an end line, once the reader has caught up and the line
// has been quiet for close_after_quiet_ms, or at once when the log was
// removed meanwhile: the next record then makes it again by its name.
void close_when_due() {
    if (!logging.close_due) return;
    std::FILE* file = log_stream();
    if (rx_wait_for_byte(close_after_quiet_ms) && !(file && dos::file_removed(file)))
        return;   // more is coming: the close stays due
    logging.close_due = false;
    if (file) {
        dos::fclose(file);
        logging.log_file = nullptr;
    }
}

// Hands the held records to the system; records that do not fit whole are
// cut off again and counted as lost, as are all of them after a write that
// already `failed`.
void flush_records(bool failed = false) {
    std::FILE* file = log_stream();
    if (!file || logging.held_records == 0) return;
    bool ok = std::fflush(file) == 0 && !failed;
    if (!ok) {
        dos::truncate_file(file, logging.good_size);
        logging.lines_lost += logging.held_records;
    } else {
        logging.good_size += logging.held_bytes;
        logging.lines_written += logging.held_records;
    }
    logging.held_records = 0;
    logging.held_bytes = 0;
    if (ok) {
        report_recovery();
    } else {
        report_write_problem("Cannot write to");
    }
}

// Everything held goes to the system and then to the disk, the disk write
// on a thread of its own; the log is closed when the line has gone quiet.
void hand_over_items() {
    std::FILE* file = log_stream();
    logging.items_held = false;
    if (!file) return;
    flush_records();
    dos::commit_file_soon(file);
    logging.close_due = true;
}

// After an end line. With the reader caught up the item goes to the disk at
// once (the line loop closes the log once the line is quiet). While more
// bytes wait in the ring, the items are held until the reader catches up or
// the batch is full: a counter flat out then costs one write for many items,
// not one for each, and what is held is no more at risk than the bytes
// still waiting in the ring.
void end_line_written() {
    if (!log_stream()) return;
    logging.items_held = true;
    if (rx_byte_waiting()) return;
    hand_over_items();
}

// Closes the log after flushing it to the disk, with every earlier close.
void close_log() {
    std::FILE* file = log_stream();
    if (file) {
        flush_records();
        dos::commit_file(file);
        dos::fclose(file);
        logging.log_file = nullptr;
    }
    logging.close_due = false;
    logging.items_held = false;
    dos::wait_for_commits();
}

// A shutdown (SIGTERM, SIGHUP) in the middle of a run: keep what has been
// received and keep the check file, so the run resumes after the restart.
void close_log_at_exit() { close_log(); }

// Room for a flat-out batch of records between two hand-overs.
constexpr std::size_t log_buffer_bytes = 64 * 1024;

bool open_log(const char* mode) {
    std::FILE* file = dos::fopen(logging.log_name, mode);
    if (!file) return false;
    std::setvbuf(file, nullptr, _IOFBF, log_buffer_bytes);
    std::fseek(file, 0, SEEK_END);
    logging.good_size = std::ftell(file);
    logging.log_file = file;
    return true;
}

void report_write_problem(const char* what) {
    if (logging.reporting_failure) return;   // once until recording works again
    logging.reporting_failure = true;
    cprintf("\r\n*** %s %.60s: %s - recording goes on with the next line\r\n", what, logging.log_name,
            dos::last_error_text());
}

void report_recovery() {
    if (!logging.reporting_failure) return;
    logging.reporting_failure = false;
    cprintf("\r\n*** Recording into %.60s again; %ld line(s) could not be written\r\n", logging.log_name,
            logging.lines_lost);
}

// One record: the line as received up to its NUL, then an LF, held in the
// stream until flush_records; a batch that does not fit is cut off again so
// that the log never holds a torn line. The LF takes the NUL's place for
// the write, so that the record is one write into the stream.
void write_record(char* line) {
    if (!log_stream() && !open_log("ab")) {
        ++logging.lines_lost;
        report_write_problem("Cannot open");
        return;
    }
    std::FILE* file = log_stream();
    std::size_t length = std::strlen(line);
    // A batch is handed over before a record would overflow the stream's
    // buffer, so that the system only ever gets whole lines.
    if (logging.held_bytes + static_cast<long>(length) + 1 > static_cast<long>(log_buffer_bytes)) {
        if (logging.items_held) hand_over_items();
        else flush_records();
    }
    ++logging.held_records;
    logging.held_bytes += static_cast<long>(length) + 1;
    // A write that fills the buffer hands it over; when that fails, the
    // flush below fails too and cuts the batch off.
    line[length] = '\n';
    bool ok = dos::fwrite(line, 1, length + 1, file) == length + 1;
    line[length] = '\0';
    if (!ok) flush_records(true);
    if (line[0] == 'F') end_line_written();
}

// Opening steps 1 to 7; false when no run starts. `resuming` tells an
// interrupted run taken up again.
bool open_recording(bool& resuming) {
    clrscr();
    resuming = dos::access(check_file_name, 0) == 0;
    char name[80];
    if (!resuming) {
        in_flush();
        c_text::strupr(settings.logfile);
        out_printf("\n\nDefault log file name (in VELK.CFG) is %s\n", settings.logfile);
        out_printf("\nEnter new name for log file, or return for default : ");
        in_gets(name, sizeof name);   // at most 79 characters are taken
        if (name[0] == '\0') std::snprintf(name, sizeof name, "%s", settings.logfile);
    } else {
        // An interrupted run resumes without a question. The check file is
        // only removed if the run cannot start: until the new one is made,
        // a power cut must still find it.
        std::snprintf(name, sizeof name, "%s", settings.logfile);
    }
    if (name[0] == '\0') {
        if (resuming) dos::unlink(check_file_name);
        return false;
    }
    std::snprintf(logging.log_name, sizeof logging.log_name, "%s", name);
    bool exists = false;
    if (std::FILE* probe = dos::fopen(name, "rt")) {
        dos::fclose(probe);
        exists = true;
        out_printf("\nThat file already exists.\n");
        out_printf("\nAppending to the end of the file.\n");
        dos::sleep(3);
    }
    // Always appending: a log that exists but could not be read (a file
    // this user may write but not read) must not be emptied by "wb"; for a
    // new file "ab" creates it just the same.
    if (!open_log("ab")) {
        out_printf("\nCannot open %s, please try another file name.\n", name);
        if (resuming) dos::unlink(check_file_name);
        dos::sleep(2);
        return false;
    }
    if (!exists) dos::sync_directory_of(name);
    std::snprintf(settings.logfile, sizeof settings.logfile, "%s", name);
    // The check file is only ever made, never written: a name that is a
    // link or anything but a plain file is refused, so that nothing outside
    // it can be touched through it.
    std::string problem;
    dos::marker_result made = dos::make_marker_file(check_file_name, problem);
    if (made != dos::marker_result::made) {
        close_log();
        if (made == dos::marker_result::not_a_plain_file)
            fatal_exit(2, stdout,
                       "Fatal error - cannot open check file\n"
                       "%s %s; velk will not write through it.\nRemove %s and start velk again.\n",
                       check_file_name, problem.c_str(), check_file_name);
        fatal_exit(2, stdout,
                   "Fatal error - cannot open check file\n"
                   "%s: %s.\nvelk must be able to create %s in its current folder.\n",
                   check_file_name, problem.c_str(), check_file_name);
    }
    dos::sync_directory_of(check_file_name);
    return true;
}

void set_up_screen(int record_to_file) {
    clrscr();
    textattr(0x70);
    gotoxy(20, 12);
    cprintf("Press ESC to stop %s%s", record_to_file ? "logging" : "displaying", "\r\n");
    textattr(7);
    gotoxy(1, 1);
    rx_reset();
}

// The count shown for each data line, as "%3d " prints it, without printf:
// a counter flat out sends hundreds of thousands of data lines a second,
// and printf's reading of the format was most of showing them.
void show_data_line_count(int count) {
    char digits[12];
    const auto length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, count).ptr - digits);
    char text[16];
    std::size_t at = 0;
    while (at + length < 3) text[at++] = ' ';
    std::memcpy(text + at, digits, length);
    at += length;
    text[at++] = ' ';
    text[at] = '\0';
    cputs(text);
}

void line_loop(int record_to_file) {
    char line_buffer[82];
    int data_line_count = 0;
    int escape_count = 0;
    bool stop_requested = false;
    while (!stop_requested) {
        // Caught up with the counter: what is held goes to the system
        // before the reader waits, and a quiet line closes the log.
        if ((logging.held_records > 0 || logging.close_due || logging.items_held) && !rx_byte_waiting()) {
            if (logging.items_held) hand_over_items();
            else flush_records();
            close_when_due();
        }
        // A pressed Escape is told by the reader's null, kept apart from the
        // line: a received line that begins with byte 27 (noise on the
        // line) is recorded like any other and never stops the run.
        bool escape_pressed = rx_read_line(line_buffer, 80) == nullptr;
        if (escape_pressed) {
            if (data_line_count == 0 || escape_count == 1) {
                stop_requested = true;
            } else {
                cprintf("\r\nWaiting for end of data, press ESC again to quit now...\r\n");
                escape_count = 1;
            }
            continue;
        }
        switch (line_buffer[0]) {
        case 'D':
            if (data_line_count == 0) cprintf("Receiving data:\r\n");
            ++data_line_count;
            show_data_line_count(data_line_count);
            break;
        case 'F':
            cprintf("\r\nEnd of data\r\n");
            data_line_count = 0;
            if (escape_count == 1) stop_requested = true;
            break;
        case 'S':
            if (data_line_count == 0) clrscr();
            cprintf("\r\n");
            cputs(line_buffer);
            putch('\n');
            break;
        default:
            break;
        }
        if (record_to_file) write_record(line_buffer);
    }
}

}  // namespace

void logging_reset() {
    close_log();
    logging = logging_state{};
}

void logging_mode(int record_to_file) {
    if (!exit_action_registered) {
        at_program_exit(close_log_at_exit);
        exit_action_registered = true;
    }
    logging.lines_lost = 0;
    logging.reporting_failure = false;
    bool resuming = false;
    if (record_to_file && !open_recording(resuming)) return;
    set_up_screen(record_to_file);
    link_notice_run link_watch(comm_port_index);
    if (resuming) {
        // A resumed run records into the default name, which after a
        // restart is the configured one, not the name typed before.
        char text[sizeof logging.log_name + 32];
        std::snprintf(text, sizeof text, "Resumed run, recording into %s", logging.log_name);
        link_notice_show(text);
    }
    try {
        line_loop(record_to_file);
    } catch (...) {
        // A keyboard break: the log is closed with what it has, and the
        // check file stays, so the next pass resumes the run.
        close_log();
        throw;
    }
    if (record_to_file) close_log();
    dos::unlink(check_file_name);
}
