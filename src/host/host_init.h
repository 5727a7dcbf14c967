// Start-up of the host adapters that stand under the platform stand-ins.
// Each reads its settings from the environment (VELK_DISPLAY, VELK_VIDEO,
// VELK_FPU, VELK_SNAPSHOT_DIR, VELK_COM1..4, VELK_LPT1); the stand-ins read
// none.
#pragma once

void host_machine_init();    // the PC's graphics adapter (VELK_VIDEO) and coprocessor (VELK_FPU)
void host_graphics_init();   // display adapters for the graphics screen
void host_serial_init();     // tty devices behind the emulated UARTs
void host_printer_init();    // the printer destination behind the BIOS printer service
