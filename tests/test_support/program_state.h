// Every stand-in and every program-wide record back to the state of a
// program that has just started, for a test's set-up: no console host, the
// text screen cleared, graphics closed, the PC at power-on, no printer
// destination, the real clocks, no break pending or handler set, the
// settings' defaults. A fixture then installs what it scripts or records.
#pragma once

#include "logging/logging_mode.h"
#include "platform/bios_printer.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/keyboard_break.h"
#include "platform/pc.h"
#include "plot/chart.h"
#include "plot/log_index.h"
#include "plot/render.h"
#include "plot/world.h"
#include "print/printer.h"
#include "serial/uart.h"
#include "settings/settings.h"

inline void reset_program_state() {
    console_set_host(console_host{});
    console_reset();
    closegraph();
    graphics_reset();
    graphics_set_adapter("vga");
    dos::set_coprocessor_type(3);
    world_reset();
    plot_reset();
    render_reset();
    log_index_reset();
    settings_reset();
    logging_reset();
    printer_module_reset();
    bios_printer_reset();
    pc_reset();
    aux_driver_reset();
    dos::set_clock(dos::clock_hooks{});
    dos::slept_ms_total = 0;
    ctrlbrk(nullptr);
    break_clear();
}
