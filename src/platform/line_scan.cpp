#include "platform/line_scan.h"

#include <immintrin.h>

namespace {

// The state of a window's masking: a local of each way's loop, which the
// compiler keeps in registers. (The loop is not shared: a function with the
// processor's target may inline a plain one, not the other way round.)
struct mask_state {
    line_scan_masks& masks;
    std::uint64_t carry;
    std::uint64_t nuls;
    std::uint32_t lines, busy_count;
};

// Chunk k, `valid` bytes of it (1 to 64) in the window: its LFs, its bytes
// equal to a or b, and its NUL bytes.
__attribute__((always_inline)) inline void mask_chunk(mask_state& m, std::size_t k, std::uint64_t lfs,
                                                      std::uint64_t firsts, std::uint64_t nuls, std::size_t valid) {
    if (valid < 64) {
        // The bytes behind the window are not its own: drop their bits.
        const std::uint64_t in = (std::uint64_t{1} << valid) - 1;
        lfs &= in;
        firsts &= in;
        nuls &= in;
    }
    const std::uint64_t starts = firsts & ((lfs << 1) | m.carry);
    m.carry = valid < 64 ? (lfs >> (valid - 1)) & 1 : lfs >> 63;
    m.nuls |= nuls;
    m.masks.lf_bits[k] = lfs;
    // Written whether the chunk holds a start or not, and counted only when
    // it does: no branch.
    m.masks.busy_starts[m.busy_count] = starts;
    m.masks.busy_where[m.busy_count] = static_cast<std::uint64_t>(m.lines) << 16 | k;
    m.busy_count += starts != 0;
    m.lines += static_cast<std::uint32_t>(__builtin_popcountll(lfs));
}

line_scan_window_result mask_end(const mask_state& m, std::size_t chunks) {
    m.masks.lf_bits[chunks] = m.masks.lf_bits[chunks + 1] = 0;
    return {chunks, m.busy_count, m.lines, m.nuls == 0, m.carry != 0};
}

// A movemask's bits as the low bits of a 64-bit mask.
__attribute__((always_inline)) inline std::uint64_t mask_of(int movemask) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(movemask));
}

using mask_function = line_scan_window_result (*)(const char*, std::size_t, char, char, bool, line_scan_masks&);

line_scan_window_result mask_portable(const char* window, std::size_t bytes, char a, char b, bool start_pending,
                                      line_scan_masks& masks) {
    mask_state m{masks, start_pending ? 1u : 0u, 0, 0, 0};
    std::size_t k = 0;
    for (std::size_t i = 0; i < bytes; i += 64, ++k) {
        const char* p = window + i;
        std::uint64_t lfs = 0, firsts = 0, nuls = 0;
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n'), ka = _mm_set1_epi8(a), kb = _mm_set1_epi8(b);
        const __m128i zero = _mm_setzero_si128();
        for (int q = 0; q < 4; ++q) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
            lfs |= mask_of(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))) << (16 * q);
            firsts |= mask_of(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, ka), _mm_cmpeq_epi8(v, kb))))
                      << (16 * q);
            nuls |= mask_of(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) << (16 * q);
        }
#else
        for (int q = 0; q < 64; ++q) {
            lfs |= static_cast<std::uint64_t>(p[q] == '\n') << q;
            firsts |= static_cast<std::uint64_t>(p[q] == a || p[q] == b) << q;
            nuls |= static_cast<std::uint64_t>(p[q] == '\0') << q;
        }
#endif
        mask_chunk(m, k, lfs, firsts, nuls, bytes - i);
    }
    return mask_end(m, k);
}

#if defined(__x86_64__)
__attribute__((target("avx2,popcnt,bmi"))) line_scan_window_result mask_avx2(const char* window, std::size_t bytes,
                                                                            char a, char b, bool start_pending,
                                                                            line_scan_masks& masks) {
    const __m256i lf = _mm256_set1_epi8('\n'), ka = _mm256_set1_epi8(a), kb = _mm256_set1_epi8(b);
    const __m256i zero = _mm256_setzero_si256();
    mask_state m{masks, start_pending ? 1u : 0u, 0, 0, 0};
    std::size_t k = 0;
    for (std::size_t i = 0; i < bytes; i += 64, ++k) {
        const char* p = window + i;
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const std::uint64_t lfs = mask_of(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, lf))) |
                                  mask_of(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, lf))) << 32;
        const std::uint64_t firsts =
            mask_of(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v0, ka), _mm256_cmpeq_epi8(v0, kb)))) |
            mask_of(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v1, ka), _mm256_cmpeq_epi8(v1, kb)))) << 32;
        const std::uint64_t nuls = mask_of(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, zero))) |
                                   mask_of(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, zero))) << 32;
        mask_chunk(m, k, lfs, firsts, nuls, bytes - i);
    }
    return mask_end(m, k);
}

// The same with 64-byte registers: one load and three compares to masks.
__attribute__((target("avx512f,avx512bw,popcnt,bmi"))) line_scan_window_result mask_avx512(
    const char* window, std::size_t bytes, char a, char b, bool start_pending, line_scan_masks& masks) {
    const __m512i lf = _mm512_set1_epi8('\n'), ka = _mm512_set1_epi8(a), kb = _mm512_set1_epi8(b);
    mask_state m{masks, start_pending ? 1u : 0u, 0, 0, 0};
    std::size_t k = 0;
    for (std::size_t i = 0; i < bytes; i += 64, ++k) {
        const __m512i v = _mm512_loadu_si512(window + i);
        mask_chunk(m, k, _mm512_cmpeq_epi8_mask(v, lf), _mm512_cmpeq_epi8_mask(v, ka) | _mm512_cmpeq_epi8_mask(v, kb),
                   _mm512_testn_epi8_mask(v, v), bytes - i);
    }
    return mask_end(m, k);
}
#endif

mask_function pick_mask() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
        return mask_avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
        return mask_avx2;
#endif
    return mask_portable;
}

// Chosen once at start-up by what the processor offers.
const mask_function mask_wide = pick_mask();

}  // namespace

line_scan_window_result line_scan_mask(const char* window, std::size_t bytes, char a, char b, bool start_pending,
                                       line_scan_masks& masks, bool portable) {
    return (portable ? mask_portable : mask_wide)(window, bytes, a, b, start_pending, masks);
}
