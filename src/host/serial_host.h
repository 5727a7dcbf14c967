// The host serial devices behind COM1..COM4: VELK_COM1..VELK_COM4, by
// default /dev/ttyS0../dev/ttyS3. host_serial_init (host_init.h) attaches
// them to the emulated UARTs; each is opened when the program first
// programs its UART. Why a device does not work is told by
// serial_device_problem (platform/pc.h).
//
// Thread: the program thread.
#pragma once

// The device path of port index 0..3 as host_serial_init mapped it.
const char* serial_host_path(int port_index);
// Stops the receiving threads and closes the devices. Registered as an exit
// action by host_serial_init; later calls do nothing.
void serial_host_stop();
