// Placeholder until the browser lands: menu item 3 returns to the menu.
// Delete this file when plot/browser.cpp defines browse_log.
#include "plot/browser.h"

void browse_log() {}
