// Menu item 6: shows the counter's bytes as they come and sends typed keys,
// until Escape.
#pragma once

void dumb_terminal();
