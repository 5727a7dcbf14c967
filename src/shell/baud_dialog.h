// Menu item 1: asks for a baud rate of baud_table until one is given (an
// empty answer keeps the rate), then sets settings.baud and the open port.
//
// Thread: the program thread.
#pragma once

void baud_dialog();
