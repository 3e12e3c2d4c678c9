// The AVX-512BW kernels of the pair search on emulated intrinsics, against the byte-by-byte
// search: their logic is checked on every CPU, those without AVX-512BW included, where the
// scan's own tests can't run them. Each emulated intrinsic does what Intel's guide says of it,
// byte by byte; on a CPU with AVX-512BW the scan tests run the real ones as well.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "core/meta_text.h"

namespace emulated {

struct __m512i {
  unsigned char bytes[64];
};

__m512i _mm512_set1_epi8(char value) {
  __m512i result;
  std::memset(result.bytes, static_cast<unsigned char>(value), sizeof result.bytes);
  return result;
}

__m512i _mm512_loadu_si512(const void* from) {
  __m512i result;
  std::memcpy(result.bytes, from, sizeof result.bytes);
  return result;
}

// Each result bit is bit (a << 2 | b << 1 | c) of the table, for the bits a, b, c at its place.
__m512i _mm512_ternarylogic_epi32(__m512i a, __m512i b, __m512i c, int table) {
  __m512i result;
  for (int k = 0; k < 64; ++k) {
    unsigned byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const int index = ((a.bytes[k] >> bit) & 1) << 2 | ((b.bytes[k] >> bit) & 1) << 1 |
                        ((c.bytes[k] >> bit) & 1);
      byte |= static_cast<unsigned>((table >> index) & 1) << bit;
    }
    result.bytes[k] = static_cast<unsigned char>(byte);
  }
  return result;
}

__m512i _mm512_min_epu8(__m512i a, __m512i b) {
  __m512i result;
  for (int k = 0; k < 64; ++k) result.bytes[k] = a.bytes[k] < b.bytes[k] ? a.bytes[k] : b.bytes[k];
  return result;
}

__m512i _mm512_and_si512(__m512i a, __m512i b) {
  __m512i result;
  for (int k = 0; k < 64; ++k) result.bytes[k] = a.bytes[k] & b.bytes[k];
  return result;
}

// Bit k set where byte k of a & b is zero.
std::uint64_t _mm512_testn_epi8_mask(__m512i a, __m512i b) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    if ((a.bytes[k] & b.bytes[k]) == 0) mask |= std::uint64_t{1} << k;
  }
  return mask;
}

std::uint64_t _mm512_cmpeq_epi8_mask(__m512i a, __m512i b) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    if (a.bytes[k] == b.bytes[k]) mask |= std::uint64_t{1} << k;
  }
  return mask;
}

std::uint64_t _mm512_cmpneq_epi8_mask(__m512i a, __m512i b) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    if (a.bytes[k] != b.bytes[k]) mask |= std::uint64_t{1} << k;
  }
  return mask;
}

// What the kernels leave to the byte-by-byte search at the end of a range.
const char* FindPairBytes(const char* at, const char* end) {
  for (; end - at >= 2; ++at) {
    if (static_cast<unsigned char>(at[0]) == mark_first_byte &&
        static_cast<unsigned char>(at[1]) == mark_second_byte) {
      return at;
    }
  }
  return nullptr;
}

const char* RunStartBytes(const char* bound, const char* at) {
  while (at > bound && static_cast<unsigned char>(at[-1]) == mark_first_byte) --at;
  return at;
}

// Asks nothing of the cache here.
void PrefetchAhead(const char*, std::ptrdiff_t) {}

// What the kernels of pass_texts share: whether a candidate that opens with "Name=" stops
// the passing, from the masks of its spaces, 0xFF and FE.
bool StopsThePassing(std::uint64_t spaces, std::uint64_t firsts, std::uint64_t seconds) {
  for (int k = 10; k < 64; k += 2) {
    if ((spaces >> k) & 1) return true;
  }
  for (int k = 0; k < 64; ++k) {
    if (((firsts >> k) & 1) && (k == 63 || ((seconds >> (k + 1)) & 1))) return true;
  }
  return false;
}

#define GAMETYPE_AVX512_TARGET
#include "core/pair_search_avx512.inc"

}  // namespace emulated

namespace {

// The search as the kernels' contract states it, byte by byte.
const char* FirstPair(const char* at, const char* end) {
  for (const char* p = at; p + 1 < end; ++p) {
    if (static_cast<unsigned char>(p[0]) == 0xFF && static_cast<unsigned char>(p[1]) == 0xFE) {
      return p;
    }
  }
  return nullptr;
}

const char* RunStart(const char* bound, const char* at) {
  const char* start = at;
  while (start > bound && static_cast<unsigned char>(start[-1]) == 0xFF) --start;
  return start;
}

TEST(PairSearchAvx512Emulated, AgreesWithTheByteByByteSearch) {
  std::mt19937 random(512);
  std::string bytes(3000, '\0');
  for (int round = 0; round < 3000; ++round) {
    // Random bytes, mostly 0xFF with some 0xFE, or all 0xFF but for a rare 0xFE or other byte,
    // so that pairs and long runs meet every place in a vector and a step.
    const unsigned kind = random() % 4;
    for (char& byte : bytes) {
      const unsigned dice = random() % 100;
      byte = static_cast<char>(kind == 0   ? random()
                               : kind == 1 ? (dice < 90   ? 0xFF
                                              : dice < 95 ? 0xFE
                                                          : 'x')
                               : kind == 2 ? (dice < 99    ? 0xFF
                                              : dice == 99 ? 0xFE
                                                           : 0)
                                           : (dice < 2   ? 0xFE
                                              : dice < 4 ? 0xFF
                                                         : 0));
    }
    const std::size_t from = random() % 700;
    const std::size_t to = from + random() % (bytes.size() - from + 1);
    const char* const at = bytes.data() + from;
    const char* const end = bytes.data() + to;
    SCOPED_TRACE("round " + std::to_string(round) + ", bytes " + std::to_string(from) + " to " +
                 std::to_string(to));
    ASSERT_EQ(FirstPair(at, end), emulated::FindPairAvx512(at, end));
    if (to - from >= 65) {
      std::uint64_t masks[2];
      emulated::ByteMasksAvx512(at, masks);
      for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(static_cast<unsigned char>(at[k]) == 0xFF, (masks[0] >> k) & 1) << k;
        ASSERT_EQ(static_cast<unsigned char>(at[k]) == 0xFE, (masks[1] >> k) & 1) << k;
      }
    }
    for (int k = 0; k < 8; ++k) {
      const char* const before = at + random() % (to - from + 1);
      ASSERT_EQ(RunStart(at, before), emulated::RunStartAvx512(at, before))
          << "run before " << before - bytes.data();
    }
  }
}

// Candidates that open with "Name=", with spaces, 0xFF and FE here and there: the kernel's
// judgement against the meta text's own rules.
TEST(PairSearchAvx512Emulated, JudgesCandidatesAsTheMetaTextsRules) {
  std::mt19937 random(66);
  const char pool[] = {'N', 'a', 'm', 'e', '=', ' ', '\0', 'x', '\xFF', '\xFE', '\r'};
  for (int round = 0; round < 20000; ++round) {
    std::string candidate = Utf16Le("Name=");
    candidate.resize(candidate_length);
    // The key itself now and then too.
    for (std::size_t k = 0; k < candidate.size(); ++k) {
      if (random() % (k < 10 ? 40 : 4) == 0) candidate[k] = pool[random() % sizeof pool];
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint64_t unit = NameSpaceUnit(candidate.data());
    if (unit == 0) continue;
    ASSERT_EQ(unit < candidate_length / 2 || MayHoldMark(candidate.data()),
              emulated::StopsAvx512(candidate.data()));
  }
}

}  // namespace
