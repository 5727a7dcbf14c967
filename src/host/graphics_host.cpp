#include "host/host_init.h"

void host_graphics_init() {}
