// Helpers shared by the fuzz targets that read log files.
//
// A log file that crosses the readers' 64 KiB block is what their block
// logic is about, but libFuzzer works best on inputs of a few KiB. So an
// input byte 0xFE followed by a count n stands for (n + 1) KiB copied over
// and over from the last 80 bytes written before it: a short input can
// describe a long file made of its own lines, with its lines falling across
// block boundaries wherever the counts put them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

inline constexpr std::size_t fuzz_file_limit = std::size_t{1} << 20;

inline std::string fuzz_expand(const std::uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size) {
            std::size_t count = (static_cast<std::size_t>(data[++i]) + 1) * 1024;
            if (out.size() >= fuzz_file_limit) count = 0;
            else if (out.size() + count > fuzz_file_limit) count = fuzz_file_limit - out.size();
            const std::string pattern = out.empty() ? std::string("D A3A3\r\n")
                                                    : out.substr(out.size() > 80 ? out.size() - 80 : 0);
            while (count >= pattern.size()) {
                out += pattern;
                count -= pattern.size();
            }
            out.append(pattern, 0, count);
        } else {
            out += static_cast<char>(data[i]);
        }
    }
    return out;
}

// A scratch file of this process, rewritten for each input, then opened for
// reading as the program opens a log file. Null when it cannot be written.
inline char fuzz_log_path[64] = "";
inline void fuzz_remove_log_file() { std::remove(fuzz_log_path); }
inline std::FILE* fuzz_log_file(const std::string& bytes) {
    if (fuzz_log_path[0] == '\0') {
        std::snprintf(fuzz_log_path, sizeof fuzz_log_path, "/dev/shm/velk-fuzz-%d.log", static_cast<int>(getpid()));
        std::atexit(fuzz_remove_log_file);
    }
    const char* path = fuzz_log_path;
    std::FILE* out = std::fopen(path, "wb");
    if (!out) return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return std::fopen(path, "rb");
}
