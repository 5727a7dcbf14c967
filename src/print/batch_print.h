// Menu item 4: all items of a kind printed as tiles on LaserJet pages.
#pragma once

void batch_print();
