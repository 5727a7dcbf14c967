// Menu items 2 and 5: the counter's lines summarised on the screen and,
// when recording, appended to a log file, guarded by the check file.
//
// Thread: the program thread.
#pragma once

extern const char check_file_name[];   // "velk.chk"

// record_to_file 1: recording (menu item 2, and the automatic resume);
// 0: display only (menu item 5).
void logging_mode(int record_to_file);
