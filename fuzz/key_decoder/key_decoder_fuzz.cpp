// The terminal's key decoder on any bytes: every code it gives is a DOS key
// code, an extended key's 0 is always followed by a scan code, and nothing
// stays pending after a flush.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/key_decoder.h"

namespace {

void collect(int code, void* context) { static_cast<std::vector<int>*>(context)->push_back(code); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    key_decoder decoder;
    std::vector<int> codes;
    for (std::size_t i = 0; i < size; ++i) {
        // A 0xFF byte stands for a pause long enough to flush a lone Escape.
        if (data[i] == 0xFF) key_decoder_flush(decoder, collect, &codes);
        else key_decoder_feed(decoder, data[i], collect, &codes);
    }
    key_decoder_flush(decoder, collect, &codes);
    if (key_decoder_pending(decoder)) std::abort();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] < 0 || codes[i] > 255) std::abort();
        if (codes[i] == 0 && (i + 1 >= codes.size() || codes[i + 1] == 0)) std::abort();
        if (codes[i] == 0) ++i;
    }
    return 0;
}
