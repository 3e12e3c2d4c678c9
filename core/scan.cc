#include "core/scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

#include "core/console.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/meta_text.h"
#include "core/pair_search.h"
#include "core/progress.h"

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
    scan.file = FileOf(image);
    scan.zeros_end = scan.data_end = scan.end_offset;
  } else {
    scan.ended = true;
  }
  Fence(scan, true);
  return scan;
}

namespace {

// Carries the bytes from the scan's position on to just before the block and reads the
// next block; false when the image has no more bytes. A read that comes short leaves the
// stream failed, as the byte-wise scan leaves it at the end of the image. A hole of the
// image's file is passed over, or where bytes carried over wait for the ones after them,
// its first block is zeros put in the block, unread.
bool ReadOn(ImageScan& scan) {
  if (scan.ended) return false;
  Fence(scan, false);
  std::uint64_t want = scan.block_length;
  bool zeros = false;
  if (scan.file != no_file) {
    if (scan.end_offset >= scan.data_end) {
      const DataRun run = NextDataRun(scan.file, scan.end_offset);
      scan.zeros_end = run.start;
      // Past the image's last byte, the read below finds its end.
      scan.data_end = run.end > run.start ? run.end : ~std::uint64_t{0};
    }
    if (scan.end_offset < scan.zeros_end && scan.at == scan.end) {
      // Zeros hold no mark, and every one of them is taken alone: the hole's end is a
      // resume point, as its start is.
      AddProgress(scan.zeros_end - scan.end_offset);
      scan.end_offset = scan.zeros_end;
      scan.image->seekg(static_cast<std::streamoff>(scan.end_offset));
    }
    zeros = scan.end_offset < scan.zeros_end;
    want = std::min(want, (zeros ? scan.zeros_end : scan.data_end) - scan.end_offset);
  }
  const std::size_t kept = static_cast<std::size_t>(scan.end - scan.at);
  std::memmove(scan.block - kept, scan.at, kept);
  scan.at = scan.block - kept;
  std::uint64_t got = want;
  if (zeros) {
    std::memset(scan.block, 0, static_cast<std::size_t>(want));
    scan.image->seekg(static_cast<std::streamoff>(scan.end_offset + want));
  } else {
    scan.image->read(scan.block, static_cast<std::streamsize>(want));
    got = static_cast<std::uint64_t>(scan.image->gcount());
  }
  scan.end = scan.block + got;
  scan.end_offset += got;
  scan.ended = got < want;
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

const char* FoundText(const ImageScan& scan) { return scan.at; }

void GoToName(std::istream& image, std::string& name) {
  ImageScan scan = StartScan(image);
  if (!ScanToName(scan, name)) return;
  // The scan has read on past the text; the caller goes on reading from its first byte.
  image.clear();
  image.seekg(static_cast<std::streamoff>(ScanPosition(scan)));
}
