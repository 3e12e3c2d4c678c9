#include "core/pair_search.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/console.h"
#include "core/layout.h"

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

inline void PairMasksPlain(const char* at, std::uint64_t masks[2]) {
  masks[0] = masks[1] = 0;
  for (int k = 0; k < 64; ++k) {
    masks[0] |= std::uint64_t{IsFirst(at + k)} << k;
    masks[1] |= std::uint64_t{IsSecond(at + k + 1)} << k;
  }
}

// Given the bits of the bytes 0xFF in a window that starts at a position where the
// byte-wise scan takes a byte, the bits of those that it takes as first bytes: in each run
// of 0xFF, those at an even distance from the run's start (a byte after any byte but a first
// 0xFF is taken, as is the window's first).
inline std::uint64_t FirstBytesOfPairs(std::uint64_t ff) {
  constexpr std::uint64_t even = 0x5555555555555555u;
  const std::uint64_t starts = ff & ~(ff << 1);
  // Adding a run's lowest bit clears the run: so go the runs that start at an even bit.
  const std::uint64_t even_runs = ff & ~(ff + (starts & even));
  return (even_runs & even) | (ff & ~even_runs & ~even);
}

// The walk of find_mark_among_pairs over one kernel's masks: for the 64 bytes from `at` on,
// bit k of masks[0] set where at[k] is 0xFF, of masks[1] where at[k + 1] is 0xFE. Each
// kernel set instantiates it inside a function of its own target, flattened so that GCC
// inlines the masks there too (a call per window took a quarter of the time on FF FF FE);
// the windows go by at a fixed stride, the parity of a pair cut by a window's end carried
// over as one bit.
template <void (*PairMasks)(const char* at, std::uint64_t masks[2])>
inline const char* FindMarkAmongPairs(const char* at, const char* end, const char** resume) {
  constexpr std::ptrdiff_t window = 64;
  // 1 when the window's first byte is the second of a pair begun in the window before: it
  // is then taken with that pair.
  std::uint64_t taken_first = 0;
  for (; end - at >= window + 1; at += window) {
    std::uint64_t masks[2];
    PairMasks(at, masks);
    const std::uint64_t pairs = masks[0] & masks[1];
    if (pairs == 0) break;
    // Otherwise the first run of 0xFF, when the window opens with one, starts a byte later
    // and its other bytes are the first ones: settled without waiting for the window before.
    const std::uint64_t opening_run = masks[0] & ~(masks[0] + 1);
    const std::uint64_t firsts = FirstBytesOfPairs(masks[0]) ^ (opening_run & (0 - taken_first));
    const std::uint64_t marks = pairs & firsts;
    if (marks != 0) return at + CountTrailingZeros(marks);
    taken_first = firsts >> 63;
  }
  *resume = at + taken_first;
  return nullptr;
}

const char* FindMarkAmongPairsPlain(const char* at, const char* end, const char** resume) {
  return FindMarkAmongPairs<PairMasksPlain>(at, end, resume);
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

inline void PairMasksSse2(const char* at, std::uint64_t masks[2]) {
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(mark_first_byte));
  const __m128i seconds = _mm_set1_epi8(static_cast<char>(mark_second_byte));
  masks[0] = masks[1] = 0;
  for (int k = 0; k < 4; ++k) {
    const char* const p = at + 16 * k;
    masks[0] |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(
                    _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), firsts)))}
                << (16 * k);
    masks[1] |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), seconds)))}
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

__attribute__((target("avx2"))) inline void PairMasksAvx2(const char* at, std::uint64_t masks[2]) {
  const __m256i firsts = _mm256_set1_epi8(static_cast<char>(mark_first_byte));
  const __m256i seconds = _mm256_set1_epi8(static_cast<char>(mark_second_byte));
  masks[0] = masks[1] = 0;
  for (int k = 0; k < 2; ++k) {
    const char* const p = at + 32 * k;
    masks[0] |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), firsts)))}
                << (32 * k);
    masks[1] |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), seconds)))}
                << (32 * k);
  }
}

const char* FindMarkAmongPairsSse2(const char* at, const char* end, const char** resume) {
  return FindMarkAmongPairs<PairMasksSse2>(at, end, resume);
}

__attribute__((target("avx2"), flatten)) const char* FindMarkAmongPairsAvx2(const char* at,
                                                                            const char* end,
                                                                            const char** resume) {
  return FindMarkAmongPairs<PairMasksAvx2>(at, end, resume);
}

#define GAMETYPE_AVX512_TARGET __attribute__((target("avx512bw")))
#include "core/pair_search_avx512.inc"

GAMETYPE_AVX512_TARGET __attribute__((flatten)) const char* FindMarkAmongPairsAvx512(
    const char* at, const char* end, const char** resume) {
  return FindMarkAmongPairs<PairMasksAvx512>(at, end, resume);
}

#endif  // GAMETYPE_X86_KERNELS

const PairSearch plain_search = {"plain", FindPairPlain, RunStartPlain, FindMarkAmongPairsPlain};
#if GAMETYPE_X86_KERNELS
const PairSearch sse2_search = {"sse2", FindPairSse2, RunStartSse2, FindMarkAmongPairsSse2};
const PairSearch avx2_search = {"avx2", FindPairAvx2, RunStartAvx2, FindMarkAmongPairsAvx2};
const PairSearch avx512_search = {"avx512", FindPairAvx512, RunStartAvx512,
                                  FindMarkAmongPairsAvx512};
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
  std::cerr << "Warning: GAMETYPE_SCAN_PATH is \"" << ShownText(forced) << "\", "
            << (known ? "a pair search that this CPU lacks"
                      : "which names no pair search (plain, sse2, avx2 and avx512 do)")
            << "; the scan uses " << available.searches[0]->name << ", the best that it has."
            << std::endl;
  return *available.searches[0];
}

}  // namespace

const PairSearch& ChosenPairSearch() {
  static const PairSearch& chosen = Choose();
  return chosen;
}
