#include "shell/directory_listing.h"

#include <cstdio>
#include <cstring>

#include "platform/c_text.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr int column_width = 16;

// One name in the listing. Names of up to 15 characters take one 16-column
// cell, as "%-16s" gives; a longer name takes as many whole cells as it
// needs with at least one blank after it, so the names after it stay in
// their columns; and a name that would cross the right edge starts a new
// line. Names wider than a line are cut with a "~".
void write_name(const char* found) {
    char name[256];
    std::snprintf(name, sizeof name, "%s", found);
    c_text::strlwr(name);
    std::size_t length = std::strlen(name);
    if (length < column_width) {
        cprintf("%-16s", name);
        return;
    }
    constexpr std::size_t widest = screen_columns - 2;
    if (length > widest) {
        name[widest - 1] = '~';
        name[widest] = '\0';
        length = widest;
    }
    int width = static_cast<int>(length / column_width + 1) * column_width;
    if (width > screen_columns) width = screen_columns;
    if (wherex() > 1 && wherex() - 1 + width > screen_columns) cprintf("\r\n");
    cprintf("%-*s", width, name);
}

}  // namespace

void list_directory() {
    cputs("Enter pattern for files, or RETURN for *.* : ");
    char line[2 + 47] = {};
    line[0] = 47;   // cgets takes at most 46 characters
    const char* pattern = cgets(line);

    char path[51];
    std::snprintf(path, sizeof path, "%s", pattern[0] ? pattern : "*.*");

    dos::ffblk block;
    int found = dos::findfirst(path, &block, 0);
    if (found != 0) {
        if (dos::findfirst(path, &block, dos::FA_DIREC) == 0) {
            // The pattern names a directory: list the files in it.
            std::strncat(path, "\\*.*", sizeof path - std::strlen(path) - 1);
            found = dos::findfirst(path, &block, 0);
        } else {
            found = -1;
        }
    }
    if (found != 0) {
        cprintf("\r\n\nNo files found");
    } else {
        cprintf("\r\n\nDirectory listing of %s\r\n\n", path);
        do {
            write_name(block.ff_name);
        } while (dos::findnext(&block) == 0);
    }
    cprintf("\r\n\nPress SPACE to continue");
    while (getch() != ' ') {
    }
}
