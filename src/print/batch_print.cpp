#include "print/batch_print.h"

// Menu item 4 returns to the menu until batch printing is built.
void batch_print() {}
