// A module of the system that reaches into the host adapters: must not compile.
#include "plot/chart.h"
#include "host/terminal.h"
