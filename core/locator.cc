#include "core/locator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <set>
#include <vector>

#include "core/console.h"
#include "core/files.h"
#include "core/layout.h"
#include "core/names.h"
#include "core/pair_search.h"
#include "core/platform.h"
#include "core/progress.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Under AddressSanitizer, the scan fences in the bytes that the pair search may read.
#if defined(__SANITIZE_ADDRESS__)
#define GAMETYPE_SCAN_FENCE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAMETYPE_SCAN_FENCE 1
#endif
#endif
#ifdef GAMETYPE_SCAN_FENCE
#include <sanitizer/asan_interface.h>
#endif

namespace {

// How many of the gametypes that an image holds a not-found message lists; a whole disk
// can hold thousands, and the user is after a near miss, not a catalogue.
constexpr std::size_t names_listed_at_most = 100;

[[noreturn]] void NotFound(const std::string& wanted, const std::vector<std::string>& held,
                           bool more_held) {
  std::string message = "Couldn't find the gametype \"" + ShownText(wanted) + "\" in the image.";
  if (held.empty()) {
    message += " The image holds no gametype.";
  } else {
    message += " The gametypes in the image are:";
    for (const std::string& name : held) message += "\n\"" + ShownText(name) + "\"";
    if (more_held) message += "\nand others.";
  }
  Error(message);
}

}  // namespace

void CheckBlockCount(std::istream& image) {
  const std::uint64_t size = FileSize(image);
  if (size % bytes_per_block != 0) {
    std::cout << "Warning: image file not an even number of blocks. (" << size / bytes_per_block
              << ")" << std::endl;
  }
}

std::unique_ptr<char[]> NewAreaBuffer() {
  std::unique_ptr<char[]> area(new (std::nothrow) char[area_length]);
  if (area == nullptr) Error("Couldn't allocate enough memory.");
  return area;
}

namespace {

// The first code unit from 5 on (after "Name=") whose low byte is a space, or 32 if none is.
// Every candidate that passes "Name=" is judged by this search: with a decoy text in every 66
// bytes (the benchmark's "Name=" pattern), slotread took 8.2 times cat's time looking a byte
// at a time, three quarters of it here; 3.0 times looking eight bytes at a time; and 1.9 times
// with one SSE2 compare (which every x86-64 has) for each 16 bytes and the judgement of a
// candidate inlined into the scan.
std::uint64_t FirstSpaceAfterKey(const char* candidate) {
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

void AppendName(const char* candidate, std::uint64_t space_unit, std::string& name) {
  constexpr std::uint64_t units = candidate_length / 2;
  for (std::uint64_t at = space_unit + 1; at < units && LowByte(candidate, at) != '\r'; ++at) {
    name += static_cast<char>(LowByte(candidate, at));
  }
}

}  // namespace

bool NameInCandidate(const char* candidate, std::string& name) {
  const std::uint64_t unit = NameSpaceUnit(candidate);
  if (unit == 0 || unit == candidate_length / 2) return false;
  AppendName(candidate, unit, name);
  return true;
}

namespace {

// A pair or candidate cut by the block end is carried over with at most 65 bytes.
constexpr std::uint64_t carry_room = mark_length + candidate_length - 1;
// Reading 1 MiB blocks of a cached image into a page-aligned block took 0.08 s a GiB,
// into one 16 bytes off 0.19 s, and into one at an odd address 0.54 s.
constexpr std::uint64_t block_alignment = 4096;

// Under AddressSanitizer the scan's storage outside the bytes that it may still look at,
// from its position to the end of the bytes read, is poisoned: a pair search that reads
// outside them is caught by the tests and the fuzzer. Elsewhere this does nothing.
void Fence(const ImageScan& scan, bool up) {
#ifdef GAMETYPE_SCAN_FENCE
  char* const storage = scan.storage.get();
  char* const storage_end = storage + carry_room + block_alignment + scan.block_length;
  if (up) {
    __asan_poison_memory_region(storage, static_cast<std::size_t>(scan.at - storage));
    __asan_poison_memory_region(scan.end, static_cast<std::size_t>(storage_end - scan.end));
  } else {
    __asan_unpoison_memory_region(storage, static_cast<std::size_t>(storage_end - storage));
  }
#else
  static_cast<void>(scan);
  static_cast<void>(up);
#endif
}

}  // namespace

ImageScan StartScan(std::istream& image, std::uint64_t block_length) {
  ImageScan scan;
  scan.image = &image;
  scan.block_length = block_length;
  scan.storage.reset(new (std::nothrow) char[carry_room + block_alignment + block_length]);
  if (scan.storage == nullptr) Error("Couldn't allocate enough memory.");
  const std::uintptr_t room_end = reinterpret_cast<std::uintptr_t>(scan.storage.get()) + carry_room;
  scan.block = scan.storage.get() + carry_room +
               (block_alignment - room_end % block_alignment) % block_alignment;
  scan.at = scan.end = scan.block;
  if (image) {
    scan.end_offset = static_cast<std::uint64_t>(std::streamoff(image.tellg()));
  } else {
    scan.ended = true;
  }
  Fence(scan, true);
  return scan;
}

namespace {

// Carries the bytes from the scan's position on to just before the block and reads the
// next block; false when the image has no more bytes. A read that comes short leaves the
// stream failed, as the byte-wise scan leaves it at the end of the image.
bool ReadOn(ImageScan& scan) {
  if (scan.ended) return false;
  Fence(scan, false);
  const std::size_t kept = static_cast<std::size_t>(scan.end - scan.at);
  std::memmove(scan.block - kept, scan.at, kept);
  scan.at = scan.block - kept;
  scan.image->read(scan.block, static_cast<std::streamsize>(scan.block_length));
  const std::uint64_t got = static_cast<std::uint64_t>(scan.image->gcount());
  scan.end = scan.block + got;
  scan.end_offset += got;
  scan.ended = got < scan.block_length;
  AddProgress(got);
  scan.last_run = nullptr;
  Fence(scan, true);
  return got > 0;
}

}  // namespace

// The byte-wise scan takes every byte that is not 0xFF, and every 0xFF that it takes as the
// first of a pair, with the byte after it; so from a position where it takes a byte (its
// resume point), a run of 0xFF is used up as pairs FF FF, two by two, and only a 0xFF at an
// even distance from the run's start (or from the resume point, where the run began before)
// is the first byte of a pair. The scan therefore looks for the pair FF FE itself, at
// memory speed whatever the content, and at each pair found settles its parity by the run
// of 0xFF before it. `scan.at` is always a position where the byte-wise scan takes a byte.
bool ScanToName(ImageScan& scan, std::string& name) {
  constexpr std::ptrdiff_t text_reach = mark_length + candidate_length;
  const PairSearch& search = ChosenPairSearch();
  // After a pair that is no mark, the scan goes on by windows of 64 bytes while they hold
  // pairs: dense pairs that are no marks (FF FF FE repeated is all such) would each cost a
  // search.
  bool among_pairs = false;
  for (;;) {
    const char* mark = scan.at;
    // After a candidate that fails, a mark right at the resume point is common (FF FE
    // repeated is all marks, 66 bytes apart): no search is needed for it.
    if (scan.end - mark < 2 || static_cast<unsigned char>(mark[0]) != mark_first_byte ||
        static_cast<unsigned char>(mark[1]) != mark_second_byte) {
      mark = nullptr;
      if (among_pairs) {
        const char* resume = scan.at;
        mark = search.find_mark_among_pairs(scan.at, scan.end, &resume);
        if (mark == nullptr) {
          scan.at = resume;
          among_pairs = false;
        }
      }
      if (mark == nullptr) {
        // No pair starts inside the run of 0xFF that ends the bytes read, nor just before
        // it: erased storage is passed over once, by the search for the run's start.
        if (scan.last_run == nullptr) scan.last_run = search.run_start(scan.at, scan.end);
        const char* const run = std::max(scan.last_run, scan.at);
        const char* const pair = search.find_pair(scan.at, run);
        if (pair == nullptr) {
          // A pair may be cut by the block end: an 0xFF at an odd distance from the start
          // of the run is a first byte, and waits for the next block. Else every byte of
          // the block has been taken.
          scan.at = scan.end - ((scan.end - run) & 1);
          if (!ReadOn(scan)) return false;
          continue;
        }
        if ((pair - search.run_start(scan.at, pair)) % 2 != 0) {
          // Its 0xFF went as the second byte of FF FF; FE is then taken alone.
          scan.at = pair + mark_length;
          among_pairs = true;
          continue;
        }
        mark = pair;
      }
    }
    // Marks whose candidate fails at its first code unit, each one right after the one before,
    // go by in a tight loop: FF FE repeated is all such marks.
    while (scan.end - mark >= text_reach + 2 && mark[mark_length] != 'N' &&
           static_cast<unsigned char>(mark[text_reach]) == mark_first_byte &&
           static_cast<unsigned char>(mark[text_reach + 1]) == mark_second_byte) {
      mark += text_reach;
    }
    if (scan.end - mark < text_reach) {
      scan.at = mark;
      // A candidate cut short by the end of the image is no meta text.
      if (!ReadOn(scan)) return false;
      continue;
    }
    const char* const candidate = mark + mark_length;
    const std::uint64_t unit = NameSpaceUnit(candidate);
    if (unit == 0) {
      scan.at = mark + text_reach;
      continue;
    }
    if (unit < candidate_length / 2) {
      AppendName(candidate, unit, name);
      scan.at = mark;
      return true;
    }
    // "Name=" with no space after it names nothing; but once "Name=" is read, the byte-wise
    // scan moves back onto the mark as after a name and goes on one byte past its 0xFF, as
    // FindGametype does after a name it does not want, so a mark within these 64 bytes is
    // found. The FE is taken alone; where no mark may begin among the 64 bytes, so is each
    // of them, and the scan goes on after them.
    scan.at = MayHoldMark(candidate) ? candidate : mark + text_reach;
  }
}

const char* ScanPathName() { return ChosenPairSearch().name; }

std::uint64_t ScanPosition(const ImageScan& scan) {
  return scan.end_offset - static_cast<std::uint64_t>(scan.end - scan.at);
}

void StepScan(ImageScan& scan) { ++scan.at; }

void GoToName(std::istream& image, std::string& name) {
  ImageScan scan = StartScan(image);
  if (!ScanToName(scan, name)) return;
  // The scan has read on past the text; the caller goes on reading from its first byte.
  image.clear();
  image.seekg(static_cast<std::streamoff>(ScanPosition(scan)));
}

std::uint64_t FindGametype(std::istream& image, const std::string& wanted) {
  const std::uint64_t image_size = FileSize(image);
  std::vector<std::string> held;
  std::set<std::string> seen;
  bool more_held = false;
  std::string name;
  // One scan for the whole search: a whole disk holds thousands of meta texts, and each
  // find must not read its block again.
  StartProgress("Scanning the image", image_size);
  ImageScan scan = StartScan(image);
  for (;;) {
    name.clear();
    if (!ScanToName(scan, name)) NotFound(wanted, held, more_held);
    const std::uint64_t meta_start = ScanPosition(scan);
    // Step past the mark so that the next scan does not find the same text again.
    StepScan(scan);
    if (name == wanted) {
      const AreaPlace place = WhereAreaLies(meta_start, image_size);
      if (place == AreaPlace::before_image) {
        Error("The gametype \"" + ShownText(wanted) +
              "\" doesn't lie whole inside the image: its four blocks would begin before the "
              "image does.");
      }
      const std::uint64_t area_start = meta_start - bytes_per_block;
      if (place == AreaPlace::past_end) {
        Error("The gametype \"" + ShownText(wanted) +
              "\" doesn't lie whole inside the image: its four blocks would run past the end of "
              "the image.");
      }
      // The scan has read ahead, maybe to the end of the image, which failed the stream.
      image.clear();
      image.seekg(static_cast<std::streamoff>(area_start));
      EndProgress();
      return area_start;
    }
    if (seen.count(name) == 0) {
      if (held.size() < names_listed_at_most) {
        seen.insert(name);
        held.push_back(name);
      } else {
        more_held = true;
      }
    }
  }
}

void ReadGametypeArea(std::istream& image, char* area, char* transfer) {
  for (std::uint64_t block = 0; block < gametype_block_length; ++block) {
    if (!image.read(transfer, bytes_per_block)) {
      Error("Couldn't read the gametype's four blocks from the image.");
    }
    std::copy(transfer, transfer + bytes_per_block, area + block * bytes_per_block);
  }
  image.seekg(-static_cast<std::streamoff>(area_length), std::ios::cur);
}

std::array<std::string, 3> ReadFileNames(const char* area) {
  const std::array<std::string, 3> names =
      FileNamesIn(area + names_section_block_num * bytes_per_block);
  RefuseUnusableFileNames(names);
  return names;
}

std::array<std::string, 3> FileNamesIn(const char* names_section) {
  std::array<std::string, 3> names;
  for (std::uint64_t k = 0; k < names.size(); ++k) {
    for (std::uint64_t at = names_padding_bytes_before + k * names_padding_bytes_between;
         at < bytes_per_block && static_cast<unsigned char>(names_section[at]) != end_byte; ++at) {
      names[k] += names_section[at];
    }
  }
  return names;
}

bool IsUsableFileName(const std::string& name) {
  return FaultOfName(name, WindowsNames()) == NameFault::none;
}

std::uint64_t MetaSectionLength(const char* meta_section) {
  // Position 0 is the first byte of the mark, itself an end byte.
  std::uint64_t length = 1;
  while (length < bytes_per_block && static_cast<unsigned char>(meta_section[length]) != end_byte)
    ++length;
  return length;
}

AreaPlace WhereAreaLies(std::uint64_t meta_start, std::uint64_t image_size) {
  if (meta_start < bytes_per_block) return AreaPlace::before_image;
  // Subtract rather than add: an area start near the largest offset can't wrap round.
  const std::uint64_t area_start = meta_start - bytes_per_block;
  if (image_size < area_start || image_size - area_start < area_length) return AreaPlace::past_end;
  return AreaPlace::whole;
}
