// render_item on any file, with the graphics stand-in in memory: in batch
// mode, or interactive with a short script of keys (print, more, an ignored
// letter, an extended key, Escape) and then "n". Every graphics mode and
// every sample rate the settings allow (0 included). Whatever the bytes, the
// item is drawn inside the framebuffer, and a fifth waiting label on one
// channel ends in the fatal stop, with graphics closed first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/fuzz_file.h"
#include "platform/bios_printer.h"
#include "platform/console.h"
#include "platform/console_state.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/program_exit.h"
#include "plot/chart.h"
#include "plot/log_index.h"
#include "plot/page_prompt.h"
#include "plot/render.h"
#include "plot/world.h"
#include "settings/settings.h"

namespace {

// The fatal stop unwinds back here instead of ending the fuzzer: an exit
// action that throws while armed (program_exit runs the actions first).
struct fatal_stop {};
bool stop_armed = false;
void stop_instead_of_exit() {
    if (stop_armed) throw fatal_stop{};
}

// The keys the user types at the page prompt, one per wait; -1 an extended
// key (0, then the Left arrow's scan code 75).
constexpr int key_table[8] = {'x', -1, 'p', 'm', 'M', 'n', 27, 's'};
std::uint32_t key_script = 0;
int keys_typed = 0;

void type_next_key(int timeout_ms) {
    if (timeout_ms == 0) return;
    if (keys_typed >= 8) {
        console_push_key('n');
        return;
    }
    const int key = key_table[(key_script >> (3 * keys_typed++)) & 7];
    if (key < 0) console_push_extended_key(75);
    else console_push_key(key);
}

const char* const video_modes[] = {"vga", "ega", "cga", "mcga", "herc"};

// A printer that is always ready and takes every byte (and keeps none).
unsigned printer_ready_status() { return bios_printer_ready_status; }
unsigned printer_takes(std::uint8_t) { return printer_ready_status(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // Byte 0: sample rate (0..4), batch or interactive, graphics mode;
    // bytes 1..3: the key script. The rest is the log file.
    const int rate = data[0] % 5;
    const bool batch = data[0] & 0x08;
    const char* mode = video_modes[(data[0] >> 4) % 5];
    key_script = static_cast<std::uint32_t>(data[1]) | static_cast<std::uint32_t>(data[2]) << 8 |
                 static_cast<std::uint32_t>(data[3]) << 16;
    keys_typed = 0;

    std::FILE* file = fuzz_log_file(fuzz_expand(data + 4, size - 4));
    if (!file) return 0;

    graphics_set_adapter(mode);
    console_reset();
    graphics_reset();
    world_reset();
    plot_reset();
    render_reset();
    log_index_reset();
    settings_reset();
    settings.samplerate = static_cast<std::int16_t>(rate);
    log_index.item_count = 1;
    console_host host;
    host.pump = type_next_key;
    console_set_host(host);
    dos::clock_hooks hooks;
    hooks.pause_ms = [](int) {};
    dos::set_clock(hooks);
    bios_printer_set_destination({printer_ready_status, printer_takes, nullptr});
    std::snprintf(render.key_list, sizeof render.key_list, "%s", "\x1bsnl");
    std::snprintf(render.prompt_text, sizeof render.prompt_text, "%s", "ESC, S(elect), N(ext), L(ast)");

    at_program_exit(stop_instead_of_exit);
    stop_armed = true;
    plot_begin();
    try {
        const int key = render_item(file, 1, batch ? 1 : 0);
        if (key == 'm' || key == 'p') std::abort();
        if (batch && key != 0) std::abort();
    } catch (const fatal_stop&) {
        if (graphics_is_open()) std::abort();   // the message must reach a restored screen
    }
    stop_armed = false;
    run_exit_actions();   // takes the action off again when it did not run
    std::fclose(file);
    closegraph();
    graphics_reset();
    bios_printer_reset();
    console_set_host({});
    return 0;
}
