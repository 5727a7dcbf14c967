#include "host/host_init.h"

void host_printer_init() {}
