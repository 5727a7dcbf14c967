#include "host/host_init.h"

void host_serial_init() {}
