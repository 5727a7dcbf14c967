#include "logging/logging_mode.h"

const char check_file_name[] = "velk.chk";

// Menu items 2 and 5 return to the menu until the logging mode is built.
void logging_mode(int) {}
