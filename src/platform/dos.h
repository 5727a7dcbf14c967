// DOS services stand-in: file existence, delete, directory search, file
// opens with DOS name rules, pauses of whole seconds, and the coprocessor
// type.
//
// DOS name rules on the host: a backslash is a path separator, and names are
// case-blind: each component of a name is matched against the existing
// directory entries regardless of case ("VELK.CFG" finds velk.cfg). A name
// that matches nothing keeps the case it was given, except that a new file
// named in capitals in the 8.3 form ("VELK.LOG") is created in lower case,
// as Linux's FAT driver shows such short names (shortname=lower); other new
// names are created as typed ("Day1.log"). A drive letter ("C:") is not a
// host path; such names do not resolve and their opens fail.
//
// Thread: the program thread only.
#pragma once

#include <cstdio>
#include <string>

namespace dos {

// Host path for a DOS-style name, following the rules above. Returns an
// empty string for names that cannot be a host path (a drive letter).
std::string host_path(const char* name);

int access(const char* name, int mode);   // 0 when the file exists, else -1
int unlink(const char* name);             // 0 on success, else -1

// fopen with DOS name rules; "t" in the mode is accepted and means nothing.
// Only regular files open: a directory, a FIFO or a device name fails (a
// FIFO would block the program for ever).
std::FILE* fopen(const char* name, const char* mode);
// The system's file reads and writes; each checks for a keyboard break.
// fwrite is for streams that no other thread uses.
char* fgets(char* buffer, int size, std::FILE* file);
std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file);
int fclose(std::FILE* file);
// Flushes the stream and has the system write it to the disk (DOS's commit
// file); 0 on success.
int commit_file(std::FILE* file);
// As commit_file, but the disk write runs on a thread of its own, so that
// the caller does not wait for the disk: the stream is flushed now (its
// bytes are the system's from here, and survive the program), and the file
// is written to the disk soon after; commits asked for meanwhile are made
// together. 0 when the flush succeeded. The stream may be closed at once.
int commit_file_soon(std::FILE* file);
// Waits until every commit asked for with commit_file_soon is made.
void wait_for_commits();
// Cuts an open file back to `size` bytes, dropping a record that could not
// be written whole; 0 on success.
int truncate_file(std::FILE* file, long size);
// True when the open file's name is gone from its folder (removed while
// open): what is written to it then is in no file anyone can find.
bool file_removed(std::FILE* file);
// Makes `name` an empty regular file, or leaves it as it is when it is one
// already: a marker whose existence is what counts. A symbolic link is never
// followed and nothing is ever cut short, so no other file can be created
// or emptied through the name. Unless made, `problem` tells why ("is a
// symbolic link", "is a directory", "Permission denied", ...).
enum class marker_result { made, not_a_plain_file, cannot_create };
marker_result make_marker_file(const char* name, std::string& problem);
// Makes a newly created file's directory entry durable.
void sync_directory_of(const char* name);
// The reason of the last failed open, read or write, as a short text.
const char* last_error_text();

// Directory search. Attribute 0 finds ordinary files only; 0x10 finds
// directories as well. Hidden (dot) entries are never found. "*" and "?"
// are DOS wildcards, matched case-blind; "*.*" matches every name.
constexpr int FA_DIREC = 0x10;
struct ffblk {
    char ff_name[256];   // found name as stored on the host
    int ff_attrib;       // 0x10 for a directory
    long ff_fsize;
    // the search in progress
    std::string dir;
    std::string pattern;
    int attrib = 0;
    void* iter = nullptr;
    ffblk() : ff_name{}, ff_attrib(0), ff_fsize(0) {}
    ~ffblk();
    ffblk(const ffblk&) = delete;
    ffblk& operator=(const ffblk&) = delete;
};
int findfirst(const char* path, ffblk* block, int attrib);   // 0 found, -1 none
int findnext(ffblk* block);

// True when a name matches a DOS wildcard pattern, case-blind.
bool wildcard_match(const char* pattern, const char* name);

// Pauses of whole seconds, through a clock that tests replace. A keyboard
// break ends the pause.
void sleep(unsigned seconds);
struct clock_hooks {
    void (*pause_ms)(int ms) = nullptr;   // nullptr: a real wait
};
void set_clock(const clock_hooks& hooks);
extern unsigned long long slept_ms_total;   // seconds slept, for tests

// The coprocessor type found at start-up: 0 none, 1 8087, 2 80287, 3 80387
// (3 until set). The host sets it at start-up (from VELK_FPU); a value
// outside 0 to 3 leaves 3.
int coprocessor_type();
void set_coprocessor_type(int type);

}  // namespace dos
