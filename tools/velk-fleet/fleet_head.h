// What tells a log file apart from another of the same name: the SHA-256 of
// its first bytes. A log that grew keeps its head; one replaced by another
// recording (or edited at the front) does not.
//
// Thread: any.
#pragma once

#include <cstdint>
#include <string>

// Bytes of a log's head that are hashed, at most.
inline constexpr std::int64_t fleet_head_bytes = 4096;

// Lower-case hex SHA-256 of the first min(size, fleet_head_bytes) bytes of
// the file open as `fd`, read with pread. False with the reason in
// `problem` when they cannot be read (the file is shorter than `size`).
bool fleet_head_hash(int fd, std::int64_t size, std::string& hash, std::string& problem);
