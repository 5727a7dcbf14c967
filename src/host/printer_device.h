// Printer devices: the status of an lp or usblp device as the BIOS status
// byte (0x80 not busy, 0x40 acknowledge, 0x20 out of paper, 0x10 selected,
// 0x08 I/O error, 0x01 time-out).
//
// Thread: any.
#pragma once

#include <string>

// The lp driver's LPGETSTATUS is the parallel port's status register:
// 0x80 BUSY (the line inverted by the port: 1 = not busy), 0x40 nACK
// (active low), 0x20 PAPER OUT, 0x10 SELECT, 0x08 nERROR (active low). The
// BIOS byte has acknowledge and error active high, so those two invert.
unsigned lp_status_to_bios(int port_status);

// usblp's LPGETSTATUS is the IEEE 1284 status byte of the class request
// GET_PORT_STATUS: only 0x20 paper empty, 0x10 selected and 0x08 not error.
// It has no busy or acknowledge line, so the device reads as not busy (the
// driver itself waits while the printer cannot take data).
unsigned usblp_status_to_bios(int port_status);

// Opens a printer device for writing without waiting on the printer
// (O_NONBLOCK: the lp driver would otherwise check the printer at open).
// Returns the descriptor, or -1 with the reason in `problem`.
int printer_device_open(const std::string& path, std::string& problem);

// The BIOS status of the open lp (usb false) or usblp (usb true) device, or
// of the device at `path` when fd is -1 (opened for the question and closed
// again, so that other programs can use the printer between printouts).
unsigned printer_device_status(int fd, const std::string& path, bool usb, std::string& problem);
