// What the emulated PC is: its graphics adapter and its coprocessor, from
// the environment, given to the platform stand-ins once at start-up.
#include <cstdlib>

#include "host/host_init.h"
#include "platform/dos.h"
#include "platform/graphics.h"

void host_machine_init() {
    graphics_set_adapter(std::getenv("VELK_VIDEO"));
    // One digit 0 to 3; anything else is the default, an 80387.
    const char* fpu = std::getenv("VELK_FPU");
    const bool digit = fpu && fpu[0] >= '0' && fpu[0] <= '3' && fpu[1] == '\0';
    dos::set_coprocessor_type(digit ? fpu[0] - '0' : 3);
}
