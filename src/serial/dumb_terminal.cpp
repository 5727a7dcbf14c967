// Menu item 6: the counter's raw bytes on standard output, typed keys to the
// counter as raw bytes, until Escape.
#include "serial/dumb_terminal.h"

#include "platform/dos_keys.h"
#include "platform/console.h"
#include "platform/events.h"
#include "serial/link_notice.h"
#include "serial/rx_ring.h"
#include "serial/uart.h"

namespace {
constexpr int byte_lf = 10;
constexpr int byte_cr = 13;
}  // namespace

void dumb_terminal() {
    clrscr();
    out_printf("Press ESC to quit\n\n");
    link_notice_run link_watch(comm_port_index);
    for (;;) {
        // At most one received byte and one key per pass. The ring is not
        // emptied on entry: what arrived since the last reset shows first.
        int byte = rx_get_byte();
        if (byte >= 0 && byte != byte_lf) {
            out_putchar(byte);
            if (byte == byte_cr) out_putchar('\n');   // the counter ends its lines with CR only
        }
        bool key = kbhit();
        if (key) {
            int code = getch();
            if (code == dos_key::escape) return;
            aux_send_byte(code, comm_port_index);   // a key that cannot be sent is lost
        }
        // Nothing to do: sleep until a byte, a key or a break arrives.
        if (byte < 0 && !key) event_wait(-1);
    }
}
