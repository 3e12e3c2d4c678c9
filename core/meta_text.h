// The meta text's own rules, which the scan, the name rules and the programs share: what a
// candidate text after a byte-order mark says, and how long a meta section's text is.
//
// The judgement of a candidate is inline: the scan judges millions of them where FF FE
// repeats or "Name=" texts crowd an image, and a call for each cost a third of its time.
#ifndef CORE_META_TEXT_H_
#define CORE_META_TEXT_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "core/layout.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The position of the lowest bit set, of bits that are not all zero.
inline int CountTrailingZeros(std::uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctzll(bits);
#else
  int zeros = 0;
  for (; (bits & 1) == 0; bits >>= 1) ++zeros;
  return zeros;
#endif
}

// The first code unit from 5 on (after "Name=") whose low byte is a space, or 32 if none is.
// Every candidate that passes "Name=" is judged by this search: with a decoy text in every 66
// bytes (the benchmark's "Name=" pattern), slotread took 8.2 times cat's time looking a byte
// at a time, three quarters of it here; 3.0 times looking eight bytes at a time; and 1.9 times
// with one SSE2 compare (which every x86-64 has) for each 16 bytes and the judgement of a
// candidate inlined into the scan.
inline std::uint64_t FirstSpaceAfterKey(const char* candidate) {
  constexpr std::uint64_t units = candidate_length / 2;
#if defined(__SSE2__)
  static_assert(candidate_length == 64, "four vectors of 16 bytes");
  const __m128i spaces = _mm_set1_epi8(' ');
  std::uint64_t found = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(candidate + 16 * k));
    found |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, spaces)))}
             << (16 * k);
  }
  // The low byte of each code unit from unit 5 on, after "Name=".
  found &= 0x5555555555555555u & ~std::uint64_t{0x3FF};
  return found == 0 ? units : CountTrailingZeros(found) / 2;
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr std::uint64_t spaces = 0x2020202020202020u;
  constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7Fu;
  // The low byte of each code unit, in the order of a little-endian load.
  constexpr std::uint64_t low_bytes = 0x0080008000800080u;
  for (std::uint64_t word = 0; word < candidate_length / 8; ++word) {
    std::uint64_t bytes;
    std::memcpy(&bytes, candidate + 8 * word, sizeof bytes);
    const std::uint64_t x = bytes ^ spaces;
    // 0x80 in each byte that is a space, exactly: no carry crosses from one byte to the next.
    std::uint64_t found = ~(((x & low_bits) + low_bits) | x | low_bits) & low_bytes;
    // Units 0 to 4 are "Name=".
    if (word == 0) found = 0;
    if (word == 1) found &= ~std::uint64_t{0xFFFF};
    if (found != 0) return 4 * word + CountTrailingZeros(found) / 16;
  }
  return units;
#else
  std::uint64_t unit = 5;
  while (unit < units && candidate[2 * unit] != ' ') ++unit;
  return unit;
#endif
}

// Only the low byte of each UTF-16LE code unit counts, "Name=" included.
inline unsigned char LowByte(const char* candidate, std::uint64_t unit) {
  return static_cast<unsigned char>(candidate[2 * unit]);
}

inline bool OpensWithNameKey(const char* candidate) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Units 0 to 3 at once, then the fifth.
  constexpr std::uint64_t low_bytes = 0x00FF00FF00FF00FFu;
  constexpr std::uint64_t name =
      'N' | std::uint64_t{'a'} << 16 | std::uint64_t{'m'} << 32 | std::uint64_t{'e'} << 48;
  std::uint64_t bytes;
  std::memcpy(&bytes, candidate, sizeof bytes);
  return (bytes & low_bytes) == name && LowByte(candidate, 4) == '=';
#else
  static const char name_key[] = "Name=";
  for (std::uint64_t unit = 0; unit < 5; ++unit) {
    if (LowByte(candidate, unit) != static_cast<unsigned char>(name_key[unit])) return false;
  }
  return true;
#endif
}

// The unit of the space that follows "Name=" in a candidate: 0 (never that unit) when it
// doesn't open with "Name=", and candidate_length / 2 (past its last unit) when no space
// comes within its reach, so that nothing there can be told apart as a name. Small enough
// to be inlined where millions of candidates are judged, as FF FE repeated and the "Name="
// decoys make them.
inline std::uint64_t NameSpaceUnit(const char* candidate) {
  return OpensWithNameKey(candidate) ? FirstSpaceAfterKey(candidate) : 0;
}

// Whether the byte-wise scan, taking the candidate's bytes from its first, may find a mark
// among them or pair their last with the byte after them: a pair FF FE begins in them, or
// the last is 0xFF. If not, it takes each of them alone. Most candidates hold no 0xFF at
// all, which one compare a vector tells; only then are the pairs looked for. On 512 MiB of
// "Name=" texts with no space, 66 bytes apart (cached, AVX2 pair search), slotlist took
// 0.15 s going on from each one's FE and 0.08 s with this test (cat 0.03 s); with a 0xFF
// inside each text, 0.15 s testing for a 0xFF alone and 0.10 s with the pairs.
inline bool MayHoldMark(const char* candidate) {
#if defined(__SSE2__)
  static_assert(candidate_length == 64, "four vectors of 16 bytes");
  __m128i bytes[4];
  __m128i firsts[4];
  __m128i any_first = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    bytes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(candidate + 16 * k));
    firsts[k] = _mm_cmpeq_epi8(bytes[k], _mm_set1_epi8(static_cast<char>(mark_first_byte)));
    any_first = _mm_or_si128(any_first, firsts[k]);
  }
  if (_mm_movemask_epi8(any_first) == 0) return false;
  std::uint64_t first_at = 0;
  std::uint64_t second_at = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i seconds =
        _mm_cmpeq_epi8(bytes[k], _mm_set1_epi8(static_cast<char>(mark_second_byte)));
    first_at |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(firsts[k]))} << (16 * k);
    second_at |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(seconds))} << (16 * k);
  }
  return (first_at & (second_at >> 1 | std::uint64_t{1} << (candidate_length - 1))) != 0;
#else
  for (std::uint64_t at = 0; at < candidate_length; ++at) {
    if (static_cast<unsigned char>(candidate[at]) == mark_first_byte &&
        (at + 1 == candidate_length ||
         static_cast<unsigned char>(candidate[at + 1]) == mark_second_byte)) {
      return true;
    }
  }
  return false;
#endif
}

// Appends the name of a candidate whose "Name=" is followed by a space at `space_unit`: the
// low bytes of the units after it, up to a carriage return or the candidate's end, each a
// Latin-1 letter, in UTF-8 where names are (NamesInUtf8).
void AppendName(const char* candidate, std::uint64_t space_unit, std::string& name);
// Appends the Latin-1 letter: in UTF-8 where `utf8`, else as its byte.
void AppendLetter(unsigned char letter, bool utf8, std::string& text);

// The name that a 64-byte candidate text after a byte-order mark carries, appended to
// `name`; false, with `name` unchanged, when the candidate is no named meta text.
bool NameInCandidate(const char* candidate, std::string& name);
// Bytes of the meta section up to its first end byte after position 0, at most one block.
std::uint64_t MetaSectionLength(const char* meta_section);
// Bytes of a meta text, from its mark, through the code unit that ends its name: the line
// end's, or the candidate's last. A file must hold them all for its name to be its own. 0
// for a text whose candidate (the 64 bytes after its mark, all of which it must hold)
// names no gametype.
std::uint64_t NameLineLength(const char* text);
// Where the first end byte after the mark lies in a meta text's name line (NameLineLength),
// so that the text ends before the line does: in a character whose low byte is 0xFF, such
// as ÿ (U+00FF), or whose high byte is (U+FF00 to U+FFFF). 0 when the line holds none,
// or the text names no gametype.
std::uint64_t EndInNameLine(const char* text);

#endif  // CORE_META_TEXT_H_
