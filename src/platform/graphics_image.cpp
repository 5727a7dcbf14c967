// Graphics stand-in: image capture in the BGI image layout. The image is two
// little-endian 16-bit words, width - 1 and height - 1, then the rows from
// the top; each row holds, on a 16-colour mode, four bit planes in the order
// colour bit 3, 2, 1, 0, on a 2-colour mode one plane; each plane packs the
// row's pixels eight to a byte, the leftmost pixel in the most significant
// bit, the last byte padded with zero bits.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/graphics.h"
#include "platform/graphics_state.h"

namespace {

struct image_box {
    int left, top, width, height, row_bytes, planes;
};

image_box box_of(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    image_box b{};
    b.left = left;
    b.top = top;
    // The header words are 16-bit: an image is at most 65536 pixels a side.
    b.width = std::min(right - left + 1, 65536);
    b.height = std::min(bottom - top + 1, 65536);
    b.row_bytes = (b.width + 7) / 8;
    b.planes = graphics.colours == 16 ? 4 : 1;
    return b;
}

}  // namespace

// The real size, also above 64 KiB (a whole 16-colour screen is 153,604
// bytes); the original's 16-bit limit would only make large captures fail.
unsigned imagesize(int left, int top, int right, int bottom) {
    if (!graphics.open) return 0;
    image_box b = box_of(left, top, right, bottom);
    return 4u + static_cast<unsigned>(b.height) * static_cast<unsigned>(b.planes) * static_cast<unsigned>(b.row_bytes);
}

void getimage(int left, int top, int right, int bottom, void* buffer) {
    if (!graphics.open || !buffer) return;
    image_box b = box_of(left, top, right, bottom);
    auto* out = static_cast<std::uint8_t*>(buffer);
    out[0] = static_cast<std::uint8_t>((b.width - 1) & 0xFF);
    out[1] = static_cast<std::uint8_t>((b.width - 1) >> 8);
    out[2] = static_cast<std::uint8_t>((b.height - 1) & 0xFF);
    out[3] = static_cast<std::uint8_t>((b.height - 1) >> 8);
    out += 4;
    for (int row = 0; row < b.height; ++row) {
        const int y = b.top + row;
        for (int plane = b.planes - 1; plane >= 0; --plane) {
            std::memset(out, 0, static_cast<std::size_t>(b.row_bytes));
            if (y >= 0 && y < graphics.height) {
                const std::uint8_t* src = graphics.pixels + y * graphics.width;
                // Only the part of the box on the screen has pixels; the rest reads as colour 0.
                const int from = std::max(0, -b.left), to = std::min(b.width, graphics.width - b.left);
                int i = from;
                if (from == 0) {
                    // Eight pixels a step: the plane's bit of each byte,
                    // gathered into one byte with the leftmost pixel on top.
                    for (; i + 8 <= to; i += 8) {
                        std::uint64_t eight;
                        std::memcpy(&eight, src + b.left + i, 8);
                        if constexpr (std::endian::native == std::endian::little) {
                            std::uint64_t bits = (eight >> plane) & 0x0101010101010101ULL;
                            out[i >> 3] = static_cast<std::uint8_t>((bits * 0x8040201008040201ULL) >> 56);
                        } else {
                            break;
                        }
                    }
                }
                for (; i < to; ++i)
                    if ((src[b.left + i] >> plane) & 1) out[i >> 3] |= static_cast<std::uint8_t>(0x80 >> (i & 7));
            }
            out += b.row_bytes;
        }
    }
}
