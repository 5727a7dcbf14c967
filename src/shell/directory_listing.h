// Menu item 7: lists the ordinary files that match a pattern, or that lie in
// a named directory, in columns, until the user presses SPACE.
#pragma once

void list_directory();
