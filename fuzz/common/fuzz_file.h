// Helpers shared by the fuzz targets that read log files.
//
// A log file whose lines cross the readers' blocks is what their block
// logic is about, while a fuzzer gets furthest with many short runs. So the
// record decoder's readers also run on blocks of 512 bytes and 2 KiB, and
// an input byte 0xFE followed by a count n stands for (n + 1) * 32 bytes
// copied over and over from the last 80 bytes written before it: a short
// input describes a file of many such blocks made of its own lines, with
// its lines falling across block boundaries wherever the counts put them.
// A file ends at fuzz_file_limit, which keeps a run near a millisecond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

inline constexpr std::size_t fuzz_file_limit = std::size_t{6} << 10;

inline std::string fuzz_expand(const std::uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size) {
            std::size_t count = (static_cast<std::size_t>(data[++i]) + 1) * 32;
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

// The log file, held in memory: a memory-backed file of this process (a
// regular file to the readers, so the index scan's read-ahead thread reads
// it as it reads a log on disk), rewritten for each input and opened for
// reading as a stream of its own, as the program opens a log file. Null
// when it cannot be written.
inline std::FILE* fuzz_log_file(const std::string& bytes) {
    static const int memory_file = ::memfd_create("velk-fuzz.log", MFD_CLOEXEC);
    if (memory_file < 0 || ::ftruncate(memory_file, 0) != 0) return nullptr;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(memory_file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) return nullptr;
        done += static_cast<std::size_t>(n);
    }
    // A descriptor of its own, at the start; the stream closes it.
    const int fd = ::dup(memory_file);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    std::rewind(file);
    return file;
}
