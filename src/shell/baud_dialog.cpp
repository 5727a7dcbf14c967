// Menu item 1: the baud rate of the link, chosen from the table.
#include "shell/baud_dialog.h"

#include <cstdint>

#include "platform/c_text.h"
#include "platform/console.h"
#include "serial/rx_ring.h"
#include "serial/uart.h"
#include "settings/settings.h"

// Asks again until the answer is empty or a rate from the table: 1200 is taken, while 1201 prints
// the message and changes nothing.
void baud_dialog() {
    cprintf("\r\nSelect baud rate from :\r\n\r\n");
    for (std::uint16_t rate : baud_table) cprintf("%1d ", rate);
    for (;;) {
        cprintf("\r\n\r\nBaud rate : ");
        char answer[20];
        in_gets(answer, sizeof answer);
        if (answer[0] == '\0') return;
        int rate = 0;
        if (c_text::scan_int(answer, &rate) && baud_is_valid(rate)) {
            settings.baud = static_cast<unsigned>(rate);
            // Uses the same frame as link_open, so only the speed changes; comm_port_index must
            // already name the open port.
            aux_setup(comm_port_index, static_cast<std::uint32_t>(rate), 'E', 7, 1);
            return;
        }
        cprintf("\r\nIllegal value\r\n");
    }
}
