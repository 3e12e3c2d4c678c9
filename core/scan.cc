#include "core/scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
// from its position to the end of the bytes read, is poisoned, and all of it while the scan
// looks at a map: a pair search that reads outside them is caught by the tests and the
// fuzzer. Elsewhere this does nothing. A map's own bytes are never poisoned: they would keep
// their poison once unmapped, where the system may map anything next.
void Fence(const ImageScan& scan, bool up) {
#ifdef GAMETYPE_SCAN_FENCE
  char* const storage = scan.storage.get();
  char* const storage_end = storage + carry_room + block_alignment + scan.block_length;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(scan.at);
  if (up && at >= reinterpret_cast<std::uintptr_t>(storage) &&
      at <= reinterpret_cast<std::uintptr_t>(storage_end)) {
    __asan_poison_memory_region(storage, static_cast<std::size_t>(scan.at - storage));
    __asan_poison_memory_region(scan.end, static_cast<std::size_t>(storage_end - scan.end));
  } else if (up) {
    __asan_poison_memory_region(storage, static_cast<std::size_t>(storage_end - storage));
  } else {
    __asan_unpoison_memory_region(storage, static_cast<std::size_t>(storage_end - storage));
  }
#else
  static_cast<void>(scan);
  static_cast<void>(up);
#endif
}

}  // namespace

std::uint64_t ScanWindowLength() {
  static const std::uint64_t window_length = [] {
    const char* const reads = std::getenv("GAMETYPE_SCAN_READS");
    return reads != nullptr && *reads != '\0' ? no_map : scan_window_length;
  }();
  return window_length;
}

ImageScan StartScan(std::istream& image, std::uint64_t block_length, std::uint64_t window_length) {
  ImageScan scan;
  scan.image = &image;
  scan.block_length = block_length;
  // Allocated where the scan maps too: it reads on after a fault, and its pages take no
  // memory until they are written.
  scan.storage.reset(new (std::nothrow) char[carry_room + block_alignment + block_length]);
  if (scan.storage == nullptr) Error("Couldn't allocate enough memory.");
  const std::uintptr_t room_end = reinterpret_cast<std::uintptr_t>(scan.storage.get()) + carry_room;
  scan.block = scan.storage.get() + carry_room +
               (block_alignment - room_end % block_alignment) % block_alignment;
  scan.at = scan.end = scan.block;
  if (image) {
    scan.end_offset = static_cast<std::uint64_t>(std::streamoff(image.tellg()));
    scan.file = FileOf(image);
    scan.zeros_end = scan.data_end = scan.counted = scan.trusted = scan.end_offset;
  } else {
    scan.ended = true;
  }
  Fence(scan, true);
  if (scan.file != no_file && window_length != no_map) {
    scan.window_length = window_length;
    scan.view.reset(new (std::nothrow) FileView);
  }
  return scan;
}

namespace {

// Counts the bytes up to `end_offset` on the progress line, those counted before a fault
// once only.
void Count(ImageScan& scan) {
  if (scan.end_offset <= scan.counted) return;
  AddProgress(scan.end_offset - scan.counted);
  scan.counted = scan.end_offset;
}

// Leaves the map, if the scan has one, and reads on from image offset `from`, a position
// where the byte-wise scan takes a byte: the block then starts there, empty.
void ReadFrom(ImageScan& scan, std::uint64_t from) {
  scan.view.reset();
  scan.at = scan.end = scan.block;
  scan.end_offset = from;
  // The runs of data are looked up again from there.
  scan.zeros_end = scan.data_end = from;
  scan.ended = false;
  scan.last_run = nullptr;
  scan.image->clear();
  scan.image->seekg(static_cast<std::streamoff>(from));
  Fence(scan, true);
}

// Takes in the `want` bytes after the bytes taken in through the map: in the window, or in
// a new one from the scan's position, the file measured first, so that no byte past its end
// is mapped, and no byte of a hole after the data. The pages behind the scan go once 1 MiB
// of them has gathered, so that the window's take in memory stays at about that: on 2 GiB
// of random bytes, cached, letting go of them each 1 MiB cost 4% of the scan's time against
// never (21 paired runs), each 256 KiB 29%. False, with nothing taken in, where the window
// before cost more than reads (scan.cost), and the scan reads from the bytes carried over
// in it; or where no window can be mapped there, and it reads from its position.
bool MapOn(ImageScan& scan, std::uint64_t want, std::uint64_t& got) {
  constexpr std::uint64_t released_together = 1024 * 1024;
  FileView& view = *scan.view;
  const std::uint64_t from = ScanPosition(scan);
  const std::uint64_t to = scan.end_offset + want;
  std::uint64_t window_end = view.Offset() + static_cast<std::uint64_t>(view.End() - view.Bytes());
  if (view.Bytes() == nullptr || to > window_end) {
    const std::uint64_t faults = MinorFaultsOfThisThread() - scan.faults_before;
    if (view.Bytes() != nullptr && scan.mapped_length >= scan.cost.judged_length &&
        faults * 1024 * 1024 > scan.cost.faults_per_mib * scan.mapped_length) {
      // ReadOn reads instead, from the bytes carried over in the window.
      scan.reads_until = scan.end_offset + scan.cost.reads_after;
      return false;
    }
    const std::uint64_t size = SizeOfFile(scan.file);
    window_end = std::min({std::max(from + scan.window_length, to), scan.data_end, size});
    if (window_end <= scan.end_offset) {
      // The file ends where the bytes taken in do.
      got = 0;
      return true;
    }
    if (!view.Map(scan.file, from, window_end - from)) {
      ReadFrom(scan, from);
      return false;
    }
    scan.mapped_length = window_end - from;
    scan.faults_before = MinorFaultsOfThisThread();
  } else if (from - view.Offset() >= released_together) {
    view.Release(view.Bytes() + (from - view.Offset()));
  }
  // From the offsets: the bytes carried over may lie in the block, after a hole's zeros.
  scan.at = view.Bytes() + (from - view.Offset());
  scan.end = scan.at + (scan.end_offset - from);
  got = std::min(want, window_end - scan.end_offset);
  scan.end += got;
  return true;
}

// Carries the bytes from the scan's position on to just before the block and reads the
// next block, or takes in the next bytes through the map; false when the image has no more
// bytes. An image that ends early leaves the stream failed, as the byte-wise scan leaves it
// at the end of the image. A hole of the image's file is passed over, or where bytes
// carried over wait for the ones after them, its first block is zeros put in the block,
// unread, also where the scan maps. A view that faulted since the scan last asked it is
// left, and the scan reads again from where the view was last known true.
bool ReadOn(ImageScan& scan) {
  if (scan.view != nullptr) {
    if (scan.view->Faulted()) {
      ReadFrom(scan, scan.trusted);
    } else {
      scan.trusted = ScanPosition(scan);
    }
  }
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
      scan.end_offset = scan.zeros_end;
      Count(scan);
      scan.image->seekg(static_cast<std::streamoff>(scan.end_offset));
    }
    zeros = scan.end_offset < scan.zeros_end;
    want = std::min(want, (zeros ? scan.zeros_end : scan.data_end) - scan.end_offset);
  }
  std::uint64_t got = want;
  if (scan.view != nullptr && !zeros && scan.end_offset >= scan.reads_until) {
    if (!MapOn(scan, want, got)) return ReadOn(scan);
    if (got < want) scan.image->setstate(std::ios::eofbit | std::ios::failbit);
  } else {
    const std::size_t kept = static_cast<std::size_t>(scan.end - scan.at);
    std::memmove(scan.block - kept, scan.at, kept);
    scan.at = scan.block - kept;
    // The bytes carried over may have come from a window, which the scan leaves now; the
    // stream stands where it stood before the first window.
    if (scan.view != nullptr && scan.view->Bytes() != nullptr) {
      scan.view->Unmap();
      scan.image->seekg(static_cast<std::streamoff>(scan.end_offset));
    }
    if (zeros) {
      std::memset(scan.block, 0, static_cast<std::size_t>(want));
      scan.image->seekg(static_cast<std::streamoff>(scan.end_offset + want));
    } else {
      scan.image->read(scan.block, static_cast<std::streamsize>(want));
      got = static_cast<std::uint64_t>(scan.image->gcount());
    }
    scan.end = scan.block + got;
  }
  scan.end_offset += got;
  scan.ended = got < want;
  Count(scan);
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
    if (scan.end - mark < text_reach) {
      scan.at = mark;
      // A candidate cut short by the end of the image is no meta text.
      if (!ReadOn(scan)) return false;
      continue;
    }
    // Texts that are read and left whole, each one right after the one before, go by in the
    // pair search's own loop: FF FE repeated is all such texts, and so are the benchmark's
    // "Name=" texts with no space.
    mark = search.pass_texts(mark, scan.end);
    if (scan.end - mark < text_reach || static_cast<unsigned char>(mark[0]) != mark_first_byte ||
        static_cast<unsigned char>(mark[1]) != mark_second_byte) {
      scan.at = mark;
      continue;
    }
    const char* const candidate = mark + mark_length;
    const std::uint64_t unit = NameSpaceUnit(candidate);
    if (unit == 0) {
      scan.at = mark + text_reach;
      continue;
    }
    if (unit < candidate_length / 2) {
      std::memcpy(scan.found, mark, sizeof scan.found);
      // Bytes of a view that faulted may be zeros that the file doesn't hold: the text is
      // looked for again, read.
      if (scan.view != nullptr && scan.view->Faulted()) {
        ReadFrom(scan, scan.trusted);
        continue;
      }
      AppendName(scan.found + mark_length, unit, name);
      scan.at = mark;
      if (scan.view != nullptr) scan.trusted = ScanPosition(scan);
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

const char* FoundText(const ImageScan& scan) { return scan.found; }

void GoToName(std::istream& image, std::string& name) {
  ImageScan scan = StartScan(image);
  if (!ScanToName(scan, name)) return;
  // The scan has read on past the text; the caller goes on reading from its first byte.
  image.clear();
  image.seekg(static_cast<std::streamoff>(ScanPosition(scan)));
}
