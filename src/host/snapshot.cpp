// PNG snapshots through libpng.
#include "host/snapshot.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// The state of one run of snapshots. An empty folder means that snapshots are off; last_generation
// counts only once have_last is set, because no generation value is reserved for "none yet".
struct snapshot_record {
    char folder[4096] = {};
    int next_number = 1;
    bool have_last = false;
    unsigned long last_generation = 0;
};

snapshot_record snapshots;

// The highest NNNN.png in the folder, so that numbering goes on after it.
int highest_existing(const char* folder) {
    int highest = 0;
    std::error_code ec;
    // A folder that cannot be read sets ec and gives an empty loop, so the result is 0 and
    // numbering starts at 1.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
        bool digits = name.size() > 4;
        for (std::size_t i = 0; i + 4 < name.size(); ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
        // Thirteen characters are nine digits and ".png", the longest number that is sure to fit
        // an int; files with longer names are passed over.
        if (digits && name.size() <= 13) highest = std::max(highest, std::atoi(name.c_str()));
    }
    return highest;
}

}  // namespace

bool snapshot_write_png(const char* path, const framebuffer_view& view) {
    if (!view.pixels || view.width <= 0 || view.height <= 0) return false;
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool written = snapshot_write_png_stream(file, view);
    return std::fclose(file) == 0 && written;
}

bool snapshot_write_png_stream(std::FILE* file, const framebuffer_view& view) {
    if (!view.pixels || view.width <= 0 || view.height <= 0) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const int colours = view.colours == 2 ? 2 : 16;
    const int depth = colours == 2 ? 1 : 4;
    const int per_byte = 8 / depth;
    const std::size_t row_bytes = static_cast<std::size_t>((view.width + per_byte - 1) / per_byte);
    std::vector<png_byte> row(row_bytes);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(view.width), static_cast<png_uint_32>(view.height), depth,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < colours; ++i) {
        std::uint32_t rgb = graphics_palette_rgb(colours, i);
        palette[i].red = static_cast<png_byte>(rgb >> 16);
        palette[i].green = static_cast<png_byte>(rgb >> 8);
        palette[i].blue = static_cast<png_byte>(rgb);
    }
    png_set_PLTE(png, info, palette, colours);
    png_write_info(png, info);
    const int mask = colours - 1;
    for (int y = 0; y < view.height; ++y) {
        std::memset(row.data(), 0, row_bytes);
        const std::uint8_t* src = view.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(view.width);
        // Packed from the most significant bits: the leftmost pixel first;
        // whole bytes at a time (a web server encodes a chart per request),
        // the pixels of a last partial byte one by one.
        const int whole = view.width / per_byte;
        if (depth == 4) {
            for (int i = 0; i < whole; ++i)
                row[static_cast<std::size_t>(i)] =
                    static_cast<png_byte>(((src[2 * i] & mask) << 4) | (src[2 * i + 1] & mask));
        } else {
            for (int i = 0; i < whole; ++i) {
                const std::uint8_t* p = src + 8 * i;
                row[static_cast<std::size_t>(i)] = static_cast<png_byte>(
                    ((p[0] & 1) << 7) | ((p[1] & 1) << 6) | ((p[2] & 1) << 5) | ((p[3] & 1) << 4) |
                    ((p[4] & 1) << 3) | ((p[5] & 1) << 2) | ((p[6] & 1) << 1) | (p[7] & 1));
            }
        }
        for (int x = whole * per_byte; x < view.width; ++x) {
            const int shift = 8 - depth * (x % per_byte + 1);
            row[static_cast<std::size_t>(x / per_byte)] |= static_cast<png_byte>((src[x] & mask) << shift);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fflush(file) == 0;
}

void snapshot_configure(const char* folder) {
    // Everything is reset first, so a null, empty or refused folder leaves snapshots off, and a
    // new folder starts without a remembered generation.
    snapshots = snapshot_record{};
    if (!folder || !*folder) return;
    if (std::strlen(folder) + 16 >= sizeof snapshots.folder) return;   // no room for "/NNNN.png": refused
    std::snprintf(snapshots.folder, sizeof snapshots.folder, "%s", folder);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    snapshots.next_number = highest_existing(folder) + 1;
}

bool snapshot_enabled() { return snapshots.folder[0] != '\0'; }

int snapshot_next_number() { return snapshots.next_number; }

bool snapshot_take() {
    if (!snapshot_enabled() || !graphics_is_shown()) return false;
    const framebuffer_view view = graphics_framebuffer();
    if (snapshots.have_last && view.generation == snapshots.last_generation) return false;
    char path[sizeof snapshots.folder + 32];
    std::snprintf(path, sizeof path, "%s/%04d.png", snapshots.folder, snapshots.next_number);
    // On failure neither the number nor the generation moves on, so the next call tries the same
    // screen under the same number.
    if (!snapshot_write_png(path, view)) return false;
    ++snapshots.next_number;
    snapshots.have_last = true;
    snapshots.last_generation = view.generation;
    return true;
}
