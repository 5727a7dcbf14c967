/*
 * Reduces a counter's data line to a summary: how many samples it holds and, for each channel, the
 * count, the peak and the moment of the peak. Samples are pairs of characters, and a channel that
 * is not above the one before it opens a later moment. The same result is worked out in three
 * ways, one pair at a time or with SSE2 or AVX2 vectors, so a change of rule in one has to be made
 * in all three. The way for ordinary calls is picked once, while a caller can also name one.
 */
#include "data_line.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// 79 characters from position 2 hold at most 39 pairs.
constexpr std::size_t text_limit = 79;

// The channel is in bits 4 and 5 of h, the value's high half in h's low four bits and its low half
// in l's. So h = 0x5F with l = 0x4E gives channel 1 and 0xFE, which is -2 as a signed byte. The
// other bits are ignored.
void decode_pair(unsigned char h, unsigned char l, int& channel, int& value) {
    channel = (h >> 4) & 3;
    value = static_cast<signed char>(static_cast<unsigned char>(((h & 0x0F) << 4) | (l & 0x0F)));
}

}  // namespace

// The plain form of the rules, which the vector versions must match. It reads no byte at or past
// the given length, while they load whole blocks.
void summarise_data_line_portable(const char* text, std::size_t length, data_line_summary& out) {
    out = data_line_summary{};
    if (length > text_limit) length = text_limit;
    length = ::strnlen(text, length);
    if (length <= first_sample_position) return;
    // A size of -1 lets the first sample of a channel become its peak even when it is 0.
    int samples[counter_channels] = {}, peak[counter_channels] = {}, size[counter_channels] = {-1, -1, -1, -1},
        moment[counter_channels] = {};
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    int count = 0, later = 0, previous = 0;
    for (std::size_t p = first_sample_position; p < length; p += 2) {
        int c, v;
        // A last h without its l is still a sample, with 0 for the missing half.
        decode_pair(t[p], p + 1 < length ? t[p + 1] : 0, c, v);
        if (count == 0) {
            out.first_channel = c;
        } else if (c <= previous) {
            // Channels 0, 1, 0, 1 belong to moments 0, 0, 1, 1, so this ends at 1.
            ++later;
        }
        previous = c;
        ++count;
        ++samples[c];
        // Taken as an int, so -128 gives 128, which a signed byte could not hold.
        const int a = v < 0 ? -v : v;
        // Only a larger size replaces the peak, so of equal sizes the earliest stays, with its
        // sign: after 5, a later -5 changes nothing.
        if (a > size[c]) {
            size[c] = a;
            peak[c] = v;
            moment[c] = later;
        }
    }
    out.count = count;
    out.last_channel = previous;
    out.later_moments = later;
    for (int c = 0; c < counter_channels; ++c) out.channel[c] = {samples[c], peak[c], moment[c]};
}

#if defined(__SSE2__)

namespace {

// The sum of the bytes of a vector.
int byte_sum(__m128i v) {
    // The sum of differences from zero adds up the eight bytes of each half into a 64-bit lane, so
    // the total cannot overflow a byte.
    const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

// The line's pairs in three vectors of 16 slots: the h and l bytes of each
// pair separated, then the channel, the value, and the distance from the
// base line plus 1 (so that 0 can stand for "not this channel"). Slots past
// the last pair hold channel 4, which is no channel; bytes past the text
// count as 0, as the text's end does. Counts are sums of 0/1 bytes.
void summarise_sse2(const char* text, std::size_t length, data_line_summary& out) {
    if (length > text_limit) length = text_limit;
    constexpr int vectors = 3, slots = 16 * vectors;
    // The loads below take all 48 slots however short the line is, so the caller's buffer must be
    // readable up to data_line_readable.
    static_assert(first_sample_position + 2 * slots <= data_line_readable);
    // The text ends at a NUL byte, as a C string would.
    const __m128i zero = _mm_setzero_si128();
    // Bit i stands for byte i of the text: a NUL at byte 20 is bit 4 of the second block, shifted
    // by 16 to bit 20. The lowest set bit is therefore the first NUL.
    std::uint64_t nul_low = 0, nul_high = 0;
    for (int k = 0; k < 4; ++k)
        nul_low |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k)), zero))))
                   << (16 * k);
    nul_high = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 64)), zero)));
    // Counting zeros is undefined for 0, hence the tests. 80 means no NUL was found and lies above
    // text_limit, so it never shortens the line.
    const std::size_t nul = nul_low ? static_cast<std::size_t>(__builtin_ctzll(nul_low))
                                    : nul_high ? 64 + static_cast<std::size_t>(__builtin_ctzll(nul_high)) : 80;
    if (nul < length) length = nul;
    // Past this point there is at least one pair, which the index n - 1 below relies on.
    if (length <= first_sample_position) {
        out = data_line_summary{};
        return;
    }
    // Five characters after the start position give n = 3 and whole = 2: the third pair has only
    // its h.
    const int n = static_cast<int>((length - first_sample_position + 1) / 2);   // pairs
    const int whole = static_cast<int>((length - first_sample_position) / 2);   // pairs with their own l

    const __m128i low_bytes = _mm_set1_epi16(0x00FF), nibble = _mm_set1_epi8(0x0F),
                  high_nibble = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i channel_bits = _mm_set1_epi8(3), no_channel = _mm_set1_epi8(counter_channels),
                  one = _mm_set1_epi8(1), sixteen = _mm_set1_epi8(16);
    const __m128i pairs = _mm_set1_epi8(static_cast<char>(n)), whole_pairs = _mm_set1_epi8(static_cast<char>(whole));
    __m128i channel[vectors], size[vectors], opens[vectors], slot[vectors];
    alignas(16) signed char value[slots];
    __m128i s = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i opens_total = zero;
    for (int k = 0; k < vectors; ++k) {
        slot[k] = s;
        const char* from = text + first_sample_position + 32 * k;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        // Each 16-bit lane holds h in its low byte and l in its high byte. Masking or shifting
        // leaves values of at most 255, so the saturating pack keeps them unchanged.
        const __m128i h = _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes));
        const __m128i l = _mm_and_si128(_mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)),
                                        _mm_cmpgt_epi8(whole_pairs, s));
        // Within each 16-bit lane the shifts carry bits between the two
        // bytes; the masks keep each byte's own.
        const __m128i c = _mm_and_si128(_mm_srli_epi16(h, 4), channel_bits);
        const __m128i v = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(h, 4), high_nibble), _mm_and_si128(l, nibble));
        _mm_store_si128(reinterpret_cast<__m128i*>(value + 16 * k), v);
        const __m128i negative = _mm_cmpgt_epi8(zero, v);
        // Xor and subtract with the sign mask give the absolute value: -3 becomes 2, then 3, and
        // is stored as 4. For -128 the result is 129, right only as an unsigned byte, so later
        // maxima must be unsigned.
        size[k] = _mm_add_epi8(_mm_sub_epi8(_mm_xor_si128(v, negative), negative), one);   // 1..129
        const __m128i valid = _mm_cmpgt_epi8(pairs, s);
        channel[k] = _mm_or_si128(_mm_and_si128(valid, c), _mm_andnot_si128(valid, no_channel));
        // The channel before each slot: this vector moved up one slot, with
        // the last slot of the vector before in front (the first slot's
        // moment is the caller's: -1 before it opens nothing).
        const __m128i before = _mm_or_si128(_mm_slli_si128(channel[k], 1),
                                            k > 0 ? _mm_srli_si128(channel[k - 1], 15) : _mm_cvtsi32_si128(0xFF));
        // Channels 0, 1, 1, 0 are compared with -1, 0, 1, 1 before them, which sets opens to 0, 0,
        // 1, 1. The valid mask keeps the empty slots after the last pair from opening moments.
        opens[k] = _mm_and_si128(_mm_andnot_si128(_mm_cmpgt_epi8(channel[k], before), valid), one);
        // Each byte gains at most 1 per vector, so it cannot wrap before byte_sum adds them up.
        opens_total = _mm_add_epi8(opens_total, opens[k]);
        s = _mm_add_epi8(s, sixteen);
    }
    out.count = n;
    out.first_channel = static_cast<unsigned char>(text[first_sample_position]) >> 4 & 3;
    out.last_channel = static_cast<unsigned char>(text[first_sample_position + 2 * (n - 1)]) >> 4 & 3;
    out.later_moments = byte_sum(opens_total);

    for (int c = 0; c < counter_channels; ++c) {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
        __m128i is[vectors];
        for (int k = 0; k < vectors; ++k) is[k] = _mm_cmpeq_epi8(channel[k], wanted);
        // Most lines carry one or two channels: the others are passed over.
        if (_mm_movemask_epi8(_mm_or_si128(is[0], _mm_or_si128(is[1], is[2]))) == 0) {
            out.channel[c] = {0, 0, 0};
            continue;
        }
        __m128i here[vectors], largest = zero, mine = zero;
        for (int k = 0; k < vectors; ++k) {
            mine = _mm_add_epi8(mine, _mm_and_si128(is[k], one));
            // Slots of other channels become 0, while a sample of value 0 has size 1, so the two
            // cannot be confused.
            here[k] = _mm_and_si128(size[k], is[k]);
            largest = _mm_max_epu8(largest, here[k]);
        }
        // Each step folds the upper part onto the lower, by 8, 4, 2 and 1 bytes, until byte 0
        // holds the largest of all 16.
        largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 8));
        largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 4));
        largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 2));
        largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 1));
        const int peak_size = _mm_cvtsi128_si32(largest) & 0xFF;
        const __m128i at_size = _mm_set1_epi8(static_cast<char>(peak_size));
        std::uint64_t at_peak = 0;
        for (int k = 0; k < vectors; ++k)
            at_peak |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here[k], at_size))))
                       << (16 * k);
        // The lowest bit is the earliest slot of that size, the same choice on a tie as the
        // portable loop makes. The channel has a sample here, so at_peak is not 0.
        const int first = __builtin_ctzll(at_peak);
        const __m128i through = _mm_set1_epi8(static_cast<char>(first + 1));
        __m128i opened = zero;
        // The peak's moment is the number of moments opened up to and including its slot: with
        // opens 0, 0, 1, 1 and the peak in slot 2, it is 1.
        for (int k = 0; k < vectors; ++k) opened = _mm_add_epi8(opened, _mm_and_si128(opens[k], _mm_cmpgt_epi8(through, slot[k])));
        out.channel[c] = {byte_sum(mine), value[first], byte_sum(opened)};
    }
}


}  // namespace

#endif

#if defined(__x86_64__)

namespace {

// The target attribute allows AVX2 instructions in this function alone, so it may run only where
// the processor has them.
__attribute__((target("avx2"))) int byte_sum_avx2(__m256i v) {
    const __m256i sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8));
}

// As summarise_sse2, in two vectors of 32 slots. The packs work within each
// 16-byte half, so their results are put back in slot order; the channel
// before each slot crosses the halves by alignr over the vector moved up.
__attribute__((target("avx2"))) void summarise_avx2(const char* text, std::size_t length, data_line_summary& out) {
    if (length > text_limit) length = text_limit;
    constexpr int vectors = 2, slots = 32 * vectors;
    // The 64 slots reach further than the SSE2 loads do, and so set the larger need for readable
    // bytes after the text.
    static_assert(first_sample_position + 2 * slots <= data_line_readable);
    const __m256i zero = _mm256_setzero_si256();
    std::uint64_t nul_bits[3];
    for (int k = 0; k < 3; ++k)
        nul_bits[k] = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32 * k)), zero)));
    // Two 32-bit masks join into one for bytes 0 to 63; the third covers 64 to 95, so 96 stands
    // for no NUL.
    const std::uint64_t nul_low = nul_bits[0] | nul_bits[1] << 32, nul_high = nul_bits[2];
    const std::size_t nul = nul_low ? static_cast<std::size_t>(__builtin_ctzll(nul_low))
                                    : nul_high ? 64 + static_cast<std::size_t>(__builtin_ctzll(nul_high)) : 96;
    if (nul < length) length = nul;
    if (length <= first_sample_position) {
        out = data_line_summary{};
        return;
    }
    const int n = static_cast<int>((length - first_sample_position + 1) / 2);
    const int whole = static_cast<int>((length - first_sample_position) / 2);

    const __m256i low_bytes = _mm256_set1_epi16(0x00FF), nibble = _mm256_set1_epi8(0x0F),
                  high_nibble = _mm256_set1_epi8(static_cast<char>(0xF0));
    const __m256i channel_bits = _mm256_set1_epi8(3), no_channel = _mm256_set1_epi8(counter_channels),
                  one = _mm256_set1_epi8(1), step = _mm256_set1_epi8(32);
    const __m256i pairs = _mm256_set1_epi8(static_cast<char>(n)), whole_pairs = _mm256_set1_epi8(static_cast<char>(whole));
    __m256i channel[vectors], size[vectors], opens[vectors], slot[vectors];
    alignas(32) signed char value[slots];
    __m256i s = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                 24, 25, 26, 27, 28, 29, 30, 31);
    __m256i opens_total = zero;
    for (int k = 0; k < vectors; ++k) {
        slot[k] = s;
        const char* from = text + first_sample_position + 64 * k;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        // The pack leaves the quarters as a low, b low, a high, b high. 0xD8 picks them as 0, 2,
        // 1, 3, which restores slot order.
        const __m256i h = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_and_si256(a, low_bytes), _mm256_and_si256(b, low_bytes)), 0xD8);
        const __m256i l = _mm256_and_si256(
            _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)), 0xD8),
            _mm256_cmpgt_epi8(whole_pairs, s));
        const __m256i c = _mm256_and_si256(_mm256_srli_epi16(h, 4), channel_bits);
        const __m256i v =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(h, 4), high_nibble), _mm256_and_si256(l, nibble));
        _mm256_store_si256(reinterpret_cast<__m256i*>(value + 32 * k), v);
        const __m256i negative = _mm256_cmpgt_epi8(zero, v);
        size[k] = _mm256_add_epi8(_mm256_sub_epi8(_mm256_xor_si256(v, negative), negative), one);
        const __m256i valid = _mm256_cmpgt_epi8(pairs, s);
        channel[k] = _mm256_or_si256(_mm256_and_si256(valid, c), _mm256_andnot_si256(valid, no_channel));
        // The permute gives a vector with zeros below and the low half of channel above. The
        // alignr then moves each half up one byte, and slot 16 receives the channel of slot 15.
        __m256i before = _mm256_alignr_epi8(channel[k], _mm256_permute2x128_si256(channel[k], channel[k], 0x08), 15);
        // Slot 0 still holds a zero from the permute; it takes the last channel of the previous
        // vector, or -1 so that the first sample opens nothing.
        before = _mm256_insert_epi8(before, k > 0 ? static_cast<char>(_mm256_extract_epi8(channel[k - 1], 31))
                                                  : static_cast<char>(-1),
                                    0);
        opens[k] = _mm256_and_si256(_mm256_andnot_si256(_mm256_cmpgt_epi8(channel[k], before), valid), one);
        opens_total = _mm256_add_epi8(opens_total, opens[k]);
        s = _mm256_add_epi8(s, step);
    }
    out.count = n;
    out.first_channel = static_cast<unsigned char>(text[first_sample_position]) >> 4 & 3;
    out.last_channel = static_cast<unsigned char>(text[first_sample_position + 2 * (n - 1)]) >> 4 & 3;
    out.later_moments = byte_sum_avx2(opens_total);

    for (int c = 0; c < counter_channels; ++c) {
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>(c));
        const __m256i is0 = _mm256_cmpeq_epi8(channel[0], wanted), is1 = _mm256_cmpeq_epi8(channel[1], wanted);
        if (_mm256_testz_si256(_mm256_or_si256(is0, is1), _mm256_or_si256(is0, is1))) {
            out.channel[c] = {0, 0, 0};
            continue;
        }
        const __m256i here0 = _mm256_and_si256(size[0], is0), here1 = _mm256_and_si256(size[1], is1);
        const __m256i mine = _mm256_add_epi8(_mm256_and_si256(is0, one), _mm256_and_si256(is1, one));
        const __m256i wide = _mm256_max_epu8(here0, here1);
        // The two halves are folded into one first, then the 16 bytes as in the SSE2 version.
        __m128i largest = _mm_max_epu8(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 8));
        largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 4));
        largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 2));
        largest = _mm_max_epu8(largest, _mm_srli_si128(largest, 1));
        const __m256i at_size = _mm256_set1_epi8(static_cast<char>(_mm_cvtsi128_si32(largest) & 0xFF));
        const std::uint64_t at_peak =
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here0, at_size)))) |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here1, at_size))))
                << 32;
        const int first = __builtin_ctzll(at_peak);
        const __m256i through = _mm256_set1_epi8(static_cast<char>(first + 1));
        const __m256i opened = _mm256_add_epi8(_mm256_and_si256(opens[0], _mm256_cmpgt_epi8(through, slot[0])),
                                               _mm256_and_si256(opens[1], _mm256_cmpgt_epi8(through, slot[1])));
        out.channel[c] = {byte_sum_avx2(mine), value[first], byte_sum_avx2(opened)};
    }
}


}  // namespace

#endif

namespace {

using summarise_function = void (*)(const char*, std::size_t, data_line_summary&);

// Null means the way cannot be used here, either because the build left it out or because the
// processor lacks it.
summarise_function way_function(data_line_way way) {
    switch (way) {
#if defined(__SSE2__)
    case data_line_way::sse2: return summarise_sse2;
#endif
#if defined(__x86_64__)
    // Asked at run time because the build may target processors without AVX2. SSE2 needs no such
    // question: its code is built only when the whole file may use it.
    case data_line_way::avx2: return __builtin_cpu_supports("avx2") ? summarise_avx2 : nullptr;
#endif
    case data_line_way::portable: return summarise_data_line_portable;
    default: return nullptr;
    }
}

// The widest vectors are tried first; a way that is not built in gives null and is passed over.
summarise_function pick_best() {
    for (data_line_way way : {data_line_way::avx2, data_line_way::sse2})
        if (summarise_function f = way_function(way)) return f;
    return summarise_data_line_portable;
}

// Chosen once at start-up by what the processor offers.
const summarise_function best = pick_best();

}  // namespace

bool data_line_way_available(data_line_way way) { return way_function(way) != nullptr; }

// The way must be one that data_line_way_available accepts, since the pointer is called without a
// test.
void summarise_data_line_by(data_line_way way, const char* text, std::size_t length, data_line_summary& out) {
    way_function(way)(text, length, out);
}

// The chosen way depends on the processor, so the text always needs data_line_readable readable
// bytes, even for a short line. best is filled during static initialisation, so calls belong after
// it.
void summarise_data_line(const char* text, std::size_t length, data_line_summary& out) { best(text, length, out); }
