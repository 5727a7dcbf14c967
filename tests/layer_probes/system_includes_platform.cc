// What the system's modules may include: compiles.
#include "plot/chart.h"
#include "platform/graphics.h"
#include "settings/settings.h"
