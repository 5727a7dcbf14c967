#include "platform/read_ahead.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The hand-off between the caller and the thread is two counters, each
// written by one side and waited on by the other (a futex where the host has
// one): `filled`, the blocks the thread has read, and `returned`, the blocks
// the caller has given back. Block n lives in buffer n % buffers; the thread
// may read block n once block n - buffers has been returned. So the two
// sides meet once per block, never per line, and neither takes a lock.
namespace {
struct reading_worker;
}

struct read_ahead {
    std::FILE* file = nullptr;
    int fd = -1;
    std::size_t block_size = 0;
    std::size_t stride = 0;   // bytes from one buffer to the next
    int buffers = 1;
    char* memory = nullptr;
    std::size_t memory_bytes = 0;
    bool threaded = false;

    // What the reads found, per buffer: written by the reading side before
    // it counts the block in `filled`, read by the caller after it saw the
    // count.
    struct slot {
        std::size_t size;
        std::int64_t offset;
        bool last;
    } slots[read_ahead_most_buffers] = {};
    int error = 0;   // with the last block

    alignas(64) std::atomic<std::uint32_t> filled{0};
    alignas(64) std::atomic<std::uint32_t> returned{0};
    std::atomic<bool> stop{false};
    reading_worker* worker = nullptr;   // the thread that reads for it, if any

    // The caller's side.
    alignas(64) std::uint32_t taken = 0;   // blocks lent so far
    bool ended = false;                    // the last block has been lent
    std::int64_t next_offset = 0;          // of the next block (read without a thread)
};

namespace {

// The buffers of the last reading closed, kept for the next one that fits
// in them: a pass after a pass (an item drawn after the index scan, the
// next log's scan) takes memory that is already present, rather than asking
// the host for it and having each page cleared at its first write again.
std::mutex kept_lock;
char* kept_memory = nullptr;
std::size_t kept_bytes = 0;

// At least `bytes` bytes; `bytes` is set to how many.
char* take_buffers(std::size_t& bytes) {
    {
        const std::lock_guard<std::mutex> hold(kept_lock);
        if (kept_memory && kept_bytes >= bytes) {
            char* memory = kept_memory;
            kept_memory = nullptr;
            bytes = kept_bytes;
            return memory;
        }
    }
    return static_cast<char*>(::operator new(bytes, std::align_val_t{64}));
}

// Keeps the larger of these buffers and the ones kept; frees the other.
void give_back_buffers(char* memory, std::size_t bytes) {
    {
        const std::lock_guard<std::mutex> hold(kept_lock);
        if (!kept_memory || kept_bytes < bytes) {
            std::swap(memory, kept_memory);
            std::swap(bytes, kept_bytes);
        }
    }
    if (memory) ::operator delete(memory, std::align_val_t{64});
}

char* buffer_of(read_ahead& ahead, std::uint32_t block_number) {
    return ahead.memory + ahead.stride * (block_number % static_cast<std::uint32_t>(ahead.buffers));
}

// Reads one block at `offset` into `data`: positioned reads until the block
// is full, a read finds the end (0 bytes) or a read fails. A read cut short
// by a signal is made again.
void read_block(read_ahead& ahead, char* data, std::int64_t offset, read_ahead::slot& slot) {
    std::size_t got = 0;
    bool last = false;
    while (got < ahead.block_size) {
        const ssize_t n = ::pread(ahead.fd, data + got, ahead.block_size - got, static_cast<off_t>(offset) + got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ahead.error = errno;
        last = true;
        break;
    }
    std::memset(data + got, 0, read_ahead_slack);
    slot = {got, offset, last};
}

void reading_thread(read_ahead* ahead, std::int64_t offset) {
    const auto buffers = static_cast<std::uint32_t>(ahead->buffers);
    for (std::uint32_t n = 0;; ++n) {
        // A free buffer: block n - buffers given back.
        for (;;) {
            const std::uint32_t back = ahead->returned.load(std::memory_order_acquire);
            if (ahead->stop.load(std::memory_order_relaxed)) return;
            if (n - back < buffers) break;
            ahead->returned.wait(back, std::memory_order_acquire);
        }
        read_ahead::slot& slot = ahead->slots[n % buffers];
        read_block(*ahead, buffer_of(*ahead, n) + read_ahead_room, offset, slot);
        offset += static_cast<std::int64_t>(slot.size);
        ahead->filled.store(n + 1, std::memory_order_release);
        ahead->filled.notify_one();
        if (slot.last) return;
    }
}

// The reading threads. A thread reads for one reading at a time and, when
// that ends, waits for the next one instead of ending: a scan after a scan
// needs no new thread, which a busy host may take milliseconds to run for
// the first time. A thread is started only when none is free. The threads
// and their state last as long as the process (never destroyed, so that an
// exit in the middle of a reading does not wait for it).
struct reading_worker {
    std::condition_variable given;   // `reading` set, under pool.lock
    read_ahead* reading = nullptr;   // the one it serves; null when free
    std::int64_t offset = 0;         // where that one starts
};

struct worker_pool {
    std::mutex lock;
    std::condition_variable ended;   // a worker has ended its reading
    std::vector<reading_worker*> free;
};
worker_pool& pool = *new worker_pool;

void worker_loop(reading_worker* worker) {
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        worker->given.wait(hold, [worker] { return worker->reading != nullptr; });
        read_ahead* ahead = worker->reading;
        const std::int64_t offset = worker->offset;
        hold.unlock();
        reading_thread(ahead, offset);
        hold.lock();
        // The last touch of the reading: its owner may free it once it
        // sees this, under the lock.
        worker->reading = nullptr;
        pool.free.push_back(worker);
        pool.ended.notify_all();
    }
}

// A free worker (or a new one) starts reading for `ahead`; false when no
// thread can be had.
bool start_reading(read_ahead* ahead, std::int64_t offset) {
    const std::lock_guard<std::mutex> hold(pool.lock);
    reading_worker* worker = nullptr;
    if (!pool.free.empty()) {
        worker = pool.free.back();
        pool.free.pop_back();
    } else {
        // The thread takes no signal: one sent to the process goes to the
        // program's own threads, as when no reading thread is there.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            auto fresh = std::make_unique<reading_worker>();
            pool.free.reserve(pool.free.size() + 1);   // room for its return, which then cannot throw
            std::thread(worker_loop, fresh.get()).detach();
            worker = fresh.release();
        } catch (const std::exception&) {   // no thread or no memory for one
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            return false;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    worker->reading = ahead;
    worker->offset = offset;
    ahead->worker = worker;
    worker->given.notify_one();
    return true;
}

// Waits until the worker of `ahead` has let go of it.
void wait_for_reading_end(read_ahead* ahead) {
    std::unique_lock<std::mutex> hold(pool.lock);
    pool.ended.wait(hold, [ahead] { return ahead->worker->reading != ahead; });
}

bool regular_file(int fd) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

read_ahead* read_ahead_open(std::FILE* file, std::size_t block_size, int buffers, bool use_thread) {
    auto* ahead = new read_ahead;
    ahead->file = file;
    ahead->block_size = block_size;
    const long long here = ftello(file);
    ahead->next_offset = here < 0 ? 0 : here;
    ahead->fd = ::fileno(file);
    use_thread = use_thread && regular_file(ahead->fd);
    if (buffers < 2) buffers = 2;
    if (buffers > read_ahead_most_buffers) buffers = read_ahead_most_buffers;
    ahead->buffers = use_thread ? buffers : 1;
    // Each buffer a whole number of 64-byte lines, its data on a line too.
    ahead->stride = (read_ahead_room + block_size + read_ahead_slack + 63) & ~std::size_t{63};
    ahead->memory_bytes = ahead->stride * static_cast<std::size_t>(ahead->buffers);
    try {
        ahead->memory = take_buffers(ahead->memory_bytes);
    } catch (...) {
        delete ahead;
        throw;
    }
    if (use_thread) {
        if (start_reading(ahead, ahead->next_offset)) {
            ahead->threaded = true;
        } else {
            // No thread to be had: read in read_ahead_next, one buffer.
            ahead->buffers = 1;
        }
    }
    return ahead;
}

bool read_ahead_next(read_ahead* ahead, const char* keep, std::size_t keep_bytes, read_ahead_block& block) {
    if (ahead->ended) return false;
    if (keep_bytes > read_ahead_room) keep_bytes = read_ahead_room;
    const std::uint32_t n = ahead->taken;
    char* buffer = buffer_of(*ahead, n);
    char* data = buffer + read_ahead_room;
    const read_ahead::slot* slot;
    if (ahead->threaded) {
        for (;;) {
            const std::uint32_t ready = ahead->filled.load(std::memory_order_acquire);
            if (ready != n) break;
            ahead->filled.wait(ready, std::memory_order_acquire);
        }
        if (keep_bytes > 0) std::memcpy(data - keep_bytes, keep, keep_bytes);
        // Block n - 1, the one lent before, goes back to the thread.
        if (n > 0) {
            ahead->returned.store(n, std::memory_order_release);
            ahead->returned.notify_one();
        }
        slot = &ahead->slots[n % static_cast<std::uint32_t>(ahead->buffers)];
    } else {
        // One buffer: what is kept moves to the front of the same buffer
        // before the read lands behind it.
        if (keep_bytes > 0) std::memmove(data - keep_bytes, keep, keep_bytes);
        read_ahead::slot& own = ahead->slots[0];
        const std::size_t got = std::fread(data, 1, ahead->block_size, ahead->file);
        if (got < ahead->block_size && std::ferror(ahead->file)) ahead->error = errno ? errno : EIO;
        std::memset(data + got, 0, read_ahead_slack);
        own = {got, ahead->next_offset, got < ahead->block_size};
        ahead->next_offset += static_cast<std::int64_t>(got);
        slot = &own;
    }
    ahead->taken = n + 1;
    ahead->ended = slot->last;
    block = {data, slot->size, slot->offset, slot->last};
    return true;
}

int read_ahead_error(const read_ahead* ahead) {
    // The thread wrote it before it counted the last block, which the
    // caller has seen when the blocks have ended.
    return ahead->ended ? ahead->error : 0;
}

bool read_ahead_threaded(const read_ahead* ahead) { return ahead->threaded; }

void read_ahead_close(read_ahead* ahead) {
    if (!ahead) return;
    if (ahead->threaded) {
        // Wakes a thread that waits for a buffer: the count it waits on
        // changes, and it sees `stop` before it reads again.
        ahead->stop.store(true, std::memory_order_relaxed);
        ahead->returned.fetch_add(1, std::memory_order_release);
        ahead->returned.notify_one();
        wait_for_reading_end(ahead);
    }
    give_back_buffers(ahead->memory, ahead->memory_bytes);
    delete ahead;
}
