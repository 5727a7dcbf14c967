// Menu item 3: the interactive browser of a recorded log file.
#pragma once

void browse_log();
