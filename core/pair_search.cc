#include "core/pair_search.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/console.h"
#include "core/layout.h"
#include "core/meta_text.h"

// The vector kernels need x86-64 and a compiler that takes __attribute__((target)) and
// __builtin_cpu_supports; anywhere else only the plain kernels are built.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define GAMETYPE_X86_KERNELS 1
#include <immintrin.h>
#else
#define GAMETYPE_X86_KERNELS 0
#endif

namespace {

inline bool IsFirst(const char* at) { return static_cast<unsigned char>(*at) == mark_first_byte; }
inline bool IsSecond(const char* at) { return static_cast<unsigned char>(*at) == mark_second_byte; }

// The vector kernels ask for the bytes some way ahead of them to be brought into the cache:
// the scan reads a mapped image straight from memory, and its work on each byte kept the
// memory from streaming as it does for a copy. On 2 GiB of random bytes, cached and mapped
// (AVX-512BW), slotlist took 0.94 times its time without asking with 1 KiB ahead, 0.91 with
// 2 KiB, 0.93 with 4 KiB and 0.90 with 8 KiB, in 15 paired runs each; 2 KiB is well inside
// the scan's steps, whose pages are mapped by then.
constexpr std::ptrdiff_t prefetch_distance = 2048;
inline void PrefetchAhead(const char* at, std::ptrdiff_t length) {
#if defined(__GNUC__) || defined(__clang__)
  for (std::ptrdiff_t k = 0; k < length; k += 64) __builtin_prefetch(at + prefetch_distance + k);
#else
  static_cast<void>(at);
  static_cast<void>(length);
#endif
}

// The pair search byte by byte, for the last bytes of a range that no vector fits.
inline const char* FindPairBytes(const char* at, const char* end) {
  for (; end - at >= 2; ++at) {
    if (IsFirst(at) && IsSecond(at + 1)) return at;
  }
  return nullptr;
}

inline const char* RunStartBytes(const char* bound, const char* at) {
  while (at > bound && IsFirst(at - 1)) --at;
  return at;
}

// Plain kernels, for any CPU. The search looks for the second byte, 0xFE: erased storage,
// all 0xFF, then goes by at memchr's speed like any other data.
const char* FindPairPlain(const char* at, const char* end) {
  if (end - at < 2) return nullptr;
  for (const char* second = at + 1;; ++second) {
    second = static_cast<const char*>(
        std::memchr(second, mark_second_byte, static_cast<std::size_t>(end - second)));
    if (second == nullptr) return nullptr;
    if (IsFirst(second - 1)) return second - 1;
  }
}

// Four words a step, so that erased storage goes by fast.
const char* RunStartPlain(const char* bound, const char* at) {
  constexpr std::uint64_t all_ones = ~std::uint64_t{0};
  for (std::uint64_t words[4]; at - bound >= static_cast<std::ptrdiff_t>(sizeof words);
       at -= sizeof words) {
    std::memcpy(words, at - sizeof words, sizeof words);
    if ((words[0] & words[1] & words[2] & words[3]) != all_ones) break;
  }
  return RunStartBytes(bound, at);
}

inline void ByteMasksPlain(const char* at, std::uint64_t masks[2]) {
  masks[0] = masks[1] = 0;
  for (int k = 0; k < 64; ++k) {
    masks[0] |= std::uint64_t{IsFirst(at + k)} << k;
    masks[1] |= std::uint64_t{IsSecond(at + k)} << k;
  }
}

// Of the 0xFF in a window (bits of `ff`) that starts where the byte-wise scan takes a byte:
// the bytes that it takes as the second of a pair (the byte after an 0xFF taken as a first
// one, whatever it is), and in `carried` whether the first byte after the window is one.
// They are the bytes that the backslashes of a JSON string escape, and the same carry of an
// addition finds them, as simdjson finds escaped characters: a run of 0xFF that starts at an
// odd bit, added to its own start, carries out at its end, where the byte after an odd run
// is a second byte; runs that start at even bits take the rest.
inline std::uint64_t SecondBytes(std::uint64_t ff, std::uint64_t& carried) {
  constexpr std::uint64_t even = 0x5555555555555555u;
  const std::uint64_t after_ff = ff << 1;
  const std::uint64_t odd_starts = ff & ~even & ~after_ff;
  const std::uint64_t sums = odd_starts + ff;
  carried = sums < odd_starts ? 1 : 0;
  return (even ^ (sums << 1)) & after_ff;
}

// The walk of find_mark_among_pairs over one kernel's masks: for the 64 bytes from `at` on,
// bit k of masks[0] set where at[k] is 0xFF, of masks[1] where it is 0xFE. Each kernel set
// instantiates it inside a function of its own target, flattened so that GCC inlines the
// masks there too (a call per window took a quarter of the time on FF FF FE). An FE taken as
// a second byte follows a mark. One bit goes from each window to the next, whether its first
// byte is taken as a second one: each window's bytes are settled for both and the bit picks,
// so that no window waits for the one before: GCC otherwise masked each window's compare
// with it. On 2 GiB of FF FF FE repeated, in memory, with AVX-512BW, in 21 paired runs, the
// walk took 0.11 s against 0.14 s for one that settled each run's parity from its start
// (and 0.37 s masked so); 0.12 against 0.14 s with AVX2, 0.22 against 0.20 s with SSE2.
template <void (*ByteMasks)(const char* at, std::uint64_t masks[2])>
inline const char* FindMarkAmongPairs(const char* at, const char* end, const char** resume) {
  constexpr std::ptrdiff_t window = 64;
  std::uint64_t taken_second = 0;
  for (; end - at >= window + 1; at += window) {
    PrefetchAhead(at, window);
    std::uint64_t masks[2];
    ByteMasks(at, masks);
    // Where the first byte is a second one, an 0xFF there is no first byte.
    std::uint64_t carried_after_first = 0;
    std::uint64_t carried_after_second = 0;
    const std::uint64_t after_first = SecondBytes(masks[0], carried_after_first);
    const std::uint64_t after_second =
        SecondBytes(masks[0] & ~std::uint64_t{1}, carried_after_second) | 1;
    const std::uint64_t marks = (taken_second != 0 ? after_second : after_first) & masks[1];
    if (marks != 0) return at + CountTrailingZeros(marks) - 1;
    // No FE right after an 0xFF: the pairs are no longer dense.
    if ((masks[0] << 1 & masks[1]) == 0) break;
    taken_second = taken_second != 0 ? carried_after_second : carried_after_first;
  }
  // Where the first byte here is a second one, the 0xFF before it is taken as a first byte,
  // and a mark with it waits there: FE here was never looked at.
  *resume = at - taken_second;
  return nullptr;
}

// The bits of the low bytes of a candidate's code units after "Name=".
constexpr std::uint64_t after_name_key = 0x5555555555555555u & ~std::uint64_t{0x3FF};

// Whether a candidate that opens with "Name=" stops the passing of texts, from the 64-bit
// masks of its bytes that are spaces, 0xFF and FE: a space after the key names a gametype,
// and a pair FF FE in it, or an 0xFF at its end, may start a mark there.
inline bool StopsThePassing(std::uint64_t spaces, std::uint64_t firsts, std::uint64_t seconds) {
  return (spaces & after_name_key) != 0 ||
         (firsts & (seconds >> 1 | std::uint64_t{1} << (candidate_length - 1))) != 0;
}

// The walk of pass_texts over one kernel's judgement of a candidate that opens with
// "Name=" (core/meta_text.h tells that), whether it stops the passing. Each kernel set
// instantiates it inside a function of its own target. The vector kernels judge a
// candidate whole at once, where the meta text's own rules look for one thing at a time: on
// 2 GiB of "Name=" texts with no space, in memory, in 21 paired runs, the scan took 0.11 s
// against 0.29 s judging each candidate by those rules with AVX-512BW, 0.13 against 0.30 s
// with AVX2, 0.19 against 0.30 s with SSE2.
template <bool (*Stops)(const char* candidate)>
inline const char* PassTexts(const char* mark, const char* end) {
  constexpr std::ptrdiff_t text_reach = mark_length + candidate_length;
  for (;;) {
    PrefetchAhead(mark, text_reach);
    const char* const candidate = mark + mark_length;
    // FF FE repeated, whose candidates open with FF, go by at the first byte.
    if (candidate[0] == 'N' && OpensWithNameKey(candidate) && Stops(candidate)) return mark;
    mark += text_reach;
    if (end - mark < text_reach || !IsFirst(mark) || !IsSecond(mark + 1)) return mark;
  }
}

// The meta text's own rules.
inline bool StopsPlain(const char* candidate) {
  return FirstSpaceAfterKey(candidate) < candidate_length / 2 || MayHoldMark(candidate);
}

const char* PassTextsPlain(const char* mark, const char* end) {
  return PassTexts<StopsPlain>(mark, end);
}

const char* FindMarkAmongPairsPlain(const char* at, const char* end, const char** resume) {
  return FindMarkAmongPairs<ByteMasksPlain>(at, end, resume);
}

#if GAMETYPE_X86_KERNELS

// Each vector kernel compares the bytes from p on with 0xFF and the bytes from p + 1 on
// with 0xFE, four vectors a step with one test for all of them; only at a hit is the first
// pair of the step picked out. Loads are unaligned (the scan resumes anywhere), and no load
// reaches past `end`: the bytes left that no step fits go byte by byte. Vectors live inside
// the kernels only, never as arguments or results: MinGW's GCC may spill them to a stack
// slot of too little alignment (bug 54412) unless the assembler makes every move unaligned.

// SSE2, which every x86-64 has: a & (b ^ 1) is 0xFF exactly where a is 0xFF and b is 0xFE;
// the maximum of four such vectors has a byte 0xFF exactly when one of them has.
const char* FindPairSse2(const char* at, const char* end) {
  constexpr std::ptrdiff_t width = 16;
  const __m128i all_ones = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i low_bit = _mm_set1_epi8(mark_first_byte ^ mark_second_byte);
  for (; end - at >= 4 * width + 1; at += 4 * width) {
    PrefetchAhead(at, 4 * width);
    __m128i pairs[4];
    for (int k = 0; k < 4; ++k) {
      const char* const p = at + k * width;
      pairs[k] = _mm_and_si128(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
          _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), low_bit));
    }
    const __m128i most =
        _mm_max_epu8(_mm_max_epu8(pairs[0], pairs[1]), _mm_max_epu8(pairs[2], pairs[3]));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(most, all_ones)) != 0) {
      for (int k = 0; k < 4; ++k) {
        const unsigned hits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pairs[k], all_ones)));
        if (hits != 0) return at + k * width + __builtin_ctz(hits);
      }
    }
  }
  for (; end - at >= width + 1; at += width) {
    const __m128i pairs = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)), low_bit));
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pairs, all_ones)));
    if (hits != 0) return at + __builtin_ctz(hits);
  }
  return FindPairBytes(at, end);
}

const char* RunStartSse2(const char* bound, const char* at) {
  constexpr std::ptrdiff_t width = 16;
  constexpr unsigned all = 0xFFFF;
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(mark_first_byte));
  for (; at - bound >= 4 * width; at -= 4 * width) {
    const char* const p = at - 4 * width;
    const __m128i both = _mm_and_si128(
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + width))),
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * width)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * width))));
    if (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(both, firsts))) != all) break;
  }
  for (; at - bound >= width; at -= width) {
    const unsigned others =
        all & ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - width)), firsts)));
    // The last byte that is not 0xFF ends the run's reach.
    if (others != 0) return at - width + (32 - __builtin_clz(others));
  }
  return RunStartBytes(bound, at);
}

inline void ByteMasksSse2(const char* at, std::uint64_t masks[2]) {
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(mark_first_byte));
  const __m128i seconds = _mm_set1_epi8(static_cast<char>(mark_second_byte));
  masks[0] = masks[1] = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
    masks[0] |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, firsts)))}
                << (16 * k);
    masks[1] |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, seconds)))}
                << (16 * k);
  }
}

// AVX2: a & (b ^ 1) is 0xFF exactly where a is 0xFF and b is 0xFE; the maximum of four such
// vectors has a byte 0xFF exactly when one of them has.
__attribute__((target("avx2"))) const char* FindPairAvx2(const char* at, const char* end) {
  constexpr std::ptrdiff_t width = 32;
  const __m256i all_ones = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i low_bit = _mm256_set1_epi8(mark_first_byte ^ mark_second_byte);
  for (; end - at >= 4 * width + 1; at += 4 * width) {
    PrefetchAhead(at, 4 * width);
    __m256i pairs[4];
    for (int k = 0; k < 4; ++k) {
      const char* const p = at + k * width;
      pairs[k] = _mm256_and_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), low_bit));
    }
    const __m256i most =
        _mm256_max_epu8(_mm256_max_epu8(pairs[0], pairs[1]), _mm256_max_epu8(pairs[2], pairs[3]));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(most, all_ones)) != 0) {
      for (int k = 0; k < 4; ++k) {
        const unsigned hits =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pairs[k], all_ones)));
        if (hits != 0) return at + k * width + __builtin_ctz(hits);
      }
    }
  }
  for (; end - at >= width + 1; at += width) {
    const __m256i pairs = _mm256_and_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1)), low_bit));
    const unsigned hits =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pairs, all_ones)));
    if (hits != 0) return at + __builtin_ctz(hits);
  }
  return FindPairBytes(at, end);
}

__attribute__((target("avx2"))) const char* RunStartAvx2(const char* bound, const char* at) {
  constexpr std::ptrdiff_t width = 32;
  const __m256i firsts = _mm256_set1_epi8(static_cast<char>(mark_first_byte));
  for (; at - bound >= 4 * width; at -= 4 * width) {
    const char* const p = at - 4 * width;
    const __m256i both = _mm256_and_si256(
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + width))),
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * width)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3 * width))));
    // All ones exactly when every byte is 0xFF.
    if (!_mm256_testc_si256(both, firsts)) break;
  }
  for (; at - bound >= width; at -= width) {
    const unsigned others = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - width)), firsts)));
    if (others != 0) return at - width + (32 - __builtin_clz(others));
  }
  return RunStartBytes(bound, at);
}

__attribute__((target("avx2"))) inline void ByteMasksAvx2(const char* at, std::uint64_t masks[2]) {
  const __m256i firsts = _mm256_set1_epi8(static_cast<char>(mark_first_byte));
  const __m256i seconds = _mm256_set1_epi8(static_cast<char>(mark_second_byte));
  masks[0] = masks[1] = 0;
  for (int k = 0; k < 2; ++k) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * k));
    masks[0] |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, firsts)))}
                << (32 * k);
    masks[1] |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, seconds)))}
                << (32 * k);
  }
}

// Most candidates hold no 0xFF at all, which one movemask of them all tells: the FE are
// looked for only where one is.
inline bool StopsSse2(const char* candidate) {
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(mark_first_byte));
  __m128i bytes[4];
  __m128i any_first = _mm_setzero_si128();
  std::uint64_t space_at = 0;
  for (int k = 0; k < 4; ++k) {
    bytes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(candidate + 16 * k));
    space_at |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[k], spaces)))}
                << (16 * k);
    any_first = _mm_or_si128(any_first, _mm_cmpeq_epi8(bytes[k], firsts));
  }
  if ((space_at & after_name_key) != 0) return true;
  if (_mm_movemask_epi8(any_first) == 0) return false;
  std::uint64_t first_at = 0;
  std::uint64_t second_at = 0;
  for (int k = 0; k < 4; ++k) {
    first_at |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[k], firsts)))}
                << (16 * k);
    second_at |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                     bytes[k], _mm_set1_epi8(static_cast<char>(mark_second_byte)))))}
                 << (16 * k);
  }
  return StopsThePassing(0, first_at, second_at);
}

__attribute__((target("avx2"))) inline bool StopsAvx2(const char* candidate) {
  const __m256i firsts = _mm256_set1_epi8(static_cast<char>(mark_first_byte));
  const __m256i seconds = _mm256_set1_epi8(static_cast<char>(mark_second_byte));
  const __m256i spaces = _mm256_set1_epi8(' ');
  std::uint64_t masks[3] = {0, 0, 0};
  for (int k = 0; k < 2; ++k) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(candidate + 32 * k));
    masks[0] |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, spaces)))}
                << (32 * k);
    masks[1] |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, firsts)))}
                << (32 * k);
    masks[2] |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, seconds)))}
                << (32 * k);
  }
  return StopsThePassing(masks[0], masks[1], masks[2]);
}

const char* PassTextsSse2(const char* mark, const char* end) {
  return PassTexts<StopsSse2>(mark, end);
}

__attribute__((target("avx2"), flatten)) const char* PassTextsAvx2(const char* mark,
                                                                    const char* end) {
  return PassTexts<StopsAvx2>(mark, end);
}

const char* FindMarkAmongPairsSse2(const char* at, const char* end, const char** resume) {
  return FindMarkAmongPairs<ByteMasksSse2>(at, end, resume);
}

__attribute__((target("avx2"), flatten)) const char* FindMarkAmongPairsAvx2(const char* at,
                                                                            const char* end,
                                                                            const char** resume) {
  return FindMarkAmongPairs<ByteMasksAvx2>(at, end, resume);
}

#define GAMETYPE_AVX512_TARGET __attribute__((target("avx512bw")))
#include "core/pair_search_avx512.inc"

GAMETYPE_AVX512_TARGET __attribute__((flatten)) const char* FindMarkAmongPairsAvx512(
    const char* at, const char* end, const char** resume) {
  return FindMarkAmongPairs<ByteMasksAvx512>(at, end, resume);
}

GAMETYPE_AVX512_TARGET __attribute__((flatten)) const char* PassTextsAvx512(const char* mark,
                                                                           const char* end) {
  return PassTexts<StopsAvx512>(mark, end);
}

#endif  // GAMETYPE_X86_KERNELS

const PairSearch plain_search = {"plain", FindPairPlain, RunStartPlain, FindMarkAmongPairsPlain,
                                 PassTextsPlain};
#if GAMETYPE_X86_KERNELS
const PairSearch sse2_search = {"sse2", FindPairSse2, RunStartSse2, FindMarkAmongPairsSse2,
                                PassTextsSse2};
const PairSearch avx2_search = {"avx2", FindPairAvx2, RunStartAvx2, FindMarkAmongPairsAvx2,
                                PassTextsAvx2};
const PairSearch avx512_search = {"avx512", FindPairAvx512, RunStartAvx512,
                                  FindMarkAmongPairsAvx512, PassTextsAvx512};
#endif

struct Available {
  const PairSearch* searches[4];
  int count = 0;
  Available() {
#if GAMETYPE_X86_KERNELS
    // The CPU's features are read here, maybe before any constructor that would read them.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) searches[count++] = &avx512_search;
    if (__builtin_cpu_supports("avx2")) searches[count++] = &avx2_search;
    searches[count++] = &sse2_search;
#endif
    searches[count++] = &plain_search;
  }
};

const Available& AvailableOnce() {
  static const Available available;
  return available;
}

const PairSearch& Choose() {
  const Available& available = AvailableOnce();
  const char* const forced = std::getenv("GAMETYPE_SCAN_PATH");
  // Empty, as `GAMETYPE_SCAN_PATH= program` leaves it, asks for nothing.
  if (forced == nullptr || *forced == '\0') return *available.searches[0];
  for (int k = 0; k < available.count; ++k) {
    if (std::strcmp(forced, available.searches[k]->name) == 0) return *available.searches[k];
  }
  // Said, so that a run or a timing meant for that search is not taken for one of it.
  bool known = false;
  for (const char* name : {"plain", "sse2", "avx2", "avx512"}) {
    known = known || std::strcmp(forced, name) == 0;
  }
  std::cerr << ForErrorStream("Warning: GAMETYPE_SCAN_PATH is \"" + ShownText(forced) + "\", " +
                              (known ? "a pair search that this CPU lacks"
                                     : "which names no pair search (plain, sse2, avx2 and avx512 "
                                       "do)") +
                              "; the scan uses " + available.searches[0]->name +
                              ", the best that it has.")
            << std::endl;
  return *available.searches[0];
}

}  // namespace

const PairSearch& ChosenPairSearch() {
  static const PairSearch& chosen = Choose();
  return chosen;
}
