// A platform stand-in that reaches up into the system: must not compile.
#include "platform/graphics.h"
#include "settings/settings.h"
