#include "core/scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

// Image offset of the position of a scan that runs alone.
std::uint64_t AlonePosition(const ImageScan& scan) {
  return scan.end_offset - static_cast<std::uint64_t>(scan.end - scan.at);
}

}  // namespace

std::uint64_t ScanWindowLength() {
  static const std::uint64_t window_length = [] {
    const char* const reads = std::getenv("GAMETYPE_SCAN_READS");
    return reads != nullptr && *reads != '\0' ? no_map : scan_window_length;
  }();
  return window_length;
}

ScanSpread ScanSpreadOfProcess() {
  static const ScanSpread spread = [] {
    const auto count_of = [](const char* variable) -> std::uint64_t {
      const char* const text = std::getenv(variable);
      return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : 0;
    };
    const std::uint64_t forced = count_of("GAMETYPE_SCAN_THREADS");
    const std::uint64_t part_length = count_of("GAMETYPE_SCAN_PART");
    ScanSpread chosen = {std::min(AvailableCores(), scan_threads_at_most), scan_part_length, true};
    if (forced != 0) chosen = {forced, chosen.part_length, false};
    if (part_length != 0) chosen.part_length = part_length;
    return chosen;
  }();
  return spread;
}

namespace {

// The scan of StartScan, alone, taking in no byte from `limit` on; its storage nullptr where
// there was no memory for it.
ImageScan StartScanAlone(std::istream& image, std::uint64_t block_length,
                         std::uint64_t window_length, std::uint64_t limit) {
  ImageScan scan;
  scan.image = &image;
  scan.block_length = block_length;
  scan.limit = limit;
  // Allocated where the scan maps too: it reads on after a fault, and its pages take no
  // memory until they are written.
  scan.storage.reset(new (std::nothrow) char[carry_room + block_alignment + block_length]);
  if (scan.storage == nullptr) return scan;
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

}  // namespace

namespace {

// Counts the bytes up to `end_offset` on the progress line, those counted before a fault
// once only.
void Count(ImageScan& scan) {
  if (!scan.counts || scan.end_offset <= scan.counted) return;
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

// Moves the scan to image offset `from`, a position where the byte-wise scan takes a byte,
// taking in `limit` bytes at most; the block then starts there, empty, and a window is
// mapped again from there where the scan maps.
void MoveScan(ImageScan& scan, std::uint64_t from, std::uint64_t limit) {
  if (scan.view != nullptr) scan.view->Unmap();
  std::unique_ptr<FileView> view = std::move(scan.view);
  ReadFrom(scan, from);
  scan.view = std::move(view);
  scan.trusted = from;
  scan.limit = limit;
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
  const std::uint64_t from = AlonePosition(scan);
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
    window_end =
        std::min({std::max(from + scan.window_length, to), scan.data_end, size, scan.limit});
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
      scan.trusted = AlonePosition(scan);
    }
  }
  if (scan.ended) return false;
  if (scan.end_offset >= scan.limit) {
    scan.ended = true;
    return false;
  }
  Fence(scan, false);
  std::uint64_t want = std::min(scan.block_length, scan.limit - scan.end_offset);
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
      scan.end_offset = std::min(scan.zeros_end, scan.limit);
      Count(scan);
      scan.image->seekg(static_cast<std::streamoff>(scan.end_offset));
    }
    if (scan.end_offset >= scan.limit) {
      scan.ended = true;
      Fence(scan, true);
      return false;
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
namespace {

bool ScanAlone(ImageScan& scan, std::string& name) {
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
      if (scan.view != nullptr) scan.trusted = AlonePosition(scan);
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


// The scan spread over threads. The image is cut into parts; each thread scans a part of its
// own as a scan alone would, from the part's start, and the program's own thread takes their
// finds in the image's order. A scan alone that starts where the byte-wise scan doesn't take
// a byte (the part's start may fall inside a pair, or a candidate that fails) may not be the
// byte-wise scan's: each part's first bytes settle where it goes. From each position where
// the byte-wise scan may enter the part (its start and the 66 bytes after it: the scan of
// the part before stops at a position there, its limit), the byte-wise steps are followed
// through the part's first bytes until they meet the path of a scan that the part runs; from
// one that meets none, a second scan starts. Mostly every position meets the first path
// within a few bytes; where the bytes repeat in a way that keeps two paths apart (FF FF FE
// repeated, erased storage), each of the two is scanned. The program's own thread then
// follows the byte-wise steps from where the part before left it to the path that it meets,
// and takes that path's finds from there on. Where it meets none, the part's bytes were not
// all in memory, a thread's read failed or came short, or a part holds too many finds, that
// thread scans the part itself, from where it stands: a failed read, or a file cut short, is
// then met and told as by a scan alone, in the image's order.

struct PartFind {
  std::uint64_t position;
  char text[mark_length + candidate_length];
};

// The finds that one path of a part keeps at most: a part that holds more is scanned on by
// the program's own thread, so that the memory that the finds take stays bounded.
constexpr std::uint64_t path_finds_at_most = 512;
// Paths scanned in one part at most.
constexpr std::uint64_t paths_at_most = 2;
// Where the byte-wise steps from the positions of entry must meet a path: the part's first
// bytes. On random bytes they meet within a few bytes; on FF FE repeated, whose marks 66
// bytes apart hold 33 paths that never meet, no reach would do.
constexpr std::uint64_t meeting_reach = 1024;
// The positions where the byte-wise scan may enter a part: its start and the 66 after it.
constexpr std::uint64_t entries = mark_length + candidate_length + 1;
// The part's first bytes that the steps look at: a candidate's reach past the meeting reach.
constexpr std::uint64_t first_bytes_length = meeting_reach + mark_length + candidate_length;

struct PartPath {
  std::uint64_t start = 0;
  std::unique_ptr<PartFind[]> finds;
  std::uint64_t find_count = 0;
  // Where its scan stood when it stopped: at the part's limit, or after its last find kept.
  std::uint64_t end = 0;
  bool whole = false;  // scanned to the part's limit
  bool full = false;   // stopped at path_finds_at_most finds, on the mark of the next
};

struct Part {
  std::uint64_t start = 0;
  std::uint64_t end = 0;    // the next part's start, or the image's end
  std::uint64_t limit = 0;  // the bytes that its scans take in end here
  bool ready = false;       // scanned (or left to the program's thread), under the mutex
  bool scanned = false;     // its paths are there to take
  std::uint64_t held = 0;   // bytes of it in memory when a thread took it
  char first_bytes[first_bytes_length];
  std::uint64_t first_length = 0;
  bool first_bytes_end_image = false;
  // Bit k set where path k passes the position (from the part's start), for the meeting reach.
  unsigned char on_path[meeting_reach];
  std::uint64_t path_count = 0;
  PartPath paths[paths_at_most];
};

enum class Step { on, unknown, image_end };

// The byte-wise scan's next position after taking a byte at `at` of `bytes` (`length` of
// them, the image's last ones where `end_image`): `unknown` where it needs bytes past them;
// `named` where `at` begins a meta text that names a gametype, after which the search goes
// on one byte past its mark, as after "Name=" with no name.
Step StepByBytes(const char* bytes, std::uint64_t length, bool end_image, std::uint64_t at,
                 std::uint64_t& next, bool& named) {
  constexpr std::uint64_t text_reach = mark_length + candidate_length;
  named = false;
  if (at >= length) return end_image ? Step::image_end : Step::unknown;
  if (static_cast<unsigned char>(bytes[at]) != mark_first_byte) {
    next = at + 1;
    return Step::on;
  }
  if (at + 1 >= length) return end_image ? Step::image_end : Step::unknown;
  if (static_cast<unsigned char>(bytes[at + 1]) != mark_second_byte) {
    next = at + mark_length;
    return Step::on;
  }
  // A candidate cut short by the end of the image is no meta text.
  if (length - at < text_reach) return end_image ? Step::image_end : Step::unknown;
  const std::uint64_t unit = NameSpaceUnit(bytes + at + mark_length);
  named = unit != 0 && unit < candidate_length / 2;
  next = unit != 0 ? at + 1 : at + text_reach;
  return Step::on;
}

}  // namespace

// The threads of a scan and its parts: what each thread takes, and how the program's own
// thread takes their finds.
struct ScanParts {
  NativeFile file = no_file;
  std::uint64_t block_length = 0;  // that each thread's scans take in at a time
  bool cached_only = true;
  std::uint64_t from = 0;  // where the scan began
  std::uint64_t to = 0;    // the image's end when it began
  std::uint64_t part_length = 0;
  std::uint64_t count = 0;

  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable part_ready;
  std::uint64_t next_taken = 0;  // the next part that a thread takes
  std::uint64_t current = 0;     // the part that the program's thread takes finds from
  bool stop = false;
  // The parts scanned ahead of the current one, each in place k % ring_length.
  std::unique_ptr<Part[]> ring;
  std::uint64_t ring_length = 0;
  std::vector<std::thread> threads;
  // Parts in a row whose paths the program's thread did not meet.
  std::uint64_t missed = 0;

  // The program's own thread: how it takes the current part's finds.
  enum class Mode { next_part, stepping, on_path, alone } mode = Mode::next_part;
  std::uint64_t position = 0;  // where the byte-wise scan stands (next_part, stepping)
  std::uint64_t path = 0;
  std::uint64_t find_index = 0;
  // The find just given, and whether the caller has stepped past it.
  bool holds_find = false;
  bool stepped = false;
  std::uint64_t find_at = 0;

  ~ScanParts() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    work_ready.notify_all();
    for (std::thread& thread : threads) thread.join();
  }

  std::uint64_t PartStart(std::uint64_t k) const {
    return k == 0 ? from : (from / part_length + k) * part_length;
  }
  Part& Slot(std::uint64_t k) { return ring[k % ring_length]; }
};

namespace {

bool PartsHoldTheFind(const ScanParts& parts) { return parts.holds_find; }
std::uint64_t FindOfParts(const ScanParts& parts) { return parts.find_at; }
void StepPastFindOfParts(ScanParts& parts) { parts.stepped = true; }

// Marks the byte-wise path from `at` with bit `path`, through the meeting reach.
void MarkPath(Part& part, std::uint64_t at, std::uint64_t path) {
  while (at < meeting_reach) {
    part.on_path[at] |= static_cast<unsigned char>(1u << path);
    std::uint64_t next = 0;
    bool named = false;
    if (StepByBytes(part.first_bytes, part.first_length, part.first_bytes_end_image, at, next,
                    named) != Step::on) {
      return;
    }
    at = next;
  }
}

// Whether the byte-wise steps from `at` meet a path of the part within the meeting reach.
bool MeetsPath(const Part& part, std::uint64_t at) {
  while (at < meeting_reach) {
    if (part.on_path[at] != 0) return true;
    std::uint64_t next = 0;
    bool named = false;
    if (StepByBytes(part.first_bytes, part.first_length, part.first_bytes_end_image, at, next,
                    named) != Step::on) {
      return false;
    }
    at = next;
  }
  return false;
}

// Scans one path of the part, on a thread of the scan: from its start to the part's limit,
// keeping its finds. A failed read ends it as the file's end would, and so does a thread
// that can't have memory for its block.
void ScanPath(const ScanParts& parts, const Part& part, PartPath& path) {
  path.find_count = 0;
  path.whole = path.full = false;
  path.end = path.start;
  InputStream stream(parts.file, FailedRead::ends_stream);
  stream.seekg(static_cast<std::streamoff>(path.start));
  // Read, not mapped: each page fault of a map takes the process's lock on its maps, and each
  // unmap holds the others off it. On 2 GiB of random bytes, cached, 8 threads that mapped
  // took 0.15 s, as one thread alone did (cat 0.14 s); 8 that read took 0.02 to 0.04 s.
  ImageScan scan = StartScanAlone(stream, parts.block_length, no_map, part.limit);
  if (scan.storage == nullptr) return;
  scan.counts = false;
  for (std::string name; ScanAlone(scan, name); name.clear()) {
    if (path.finds == nullptr) path.finds.reset(new (std::nothrow) PartFind[path_finds_at_most]);
    if (path.finds == nullptr || path.find_count == path_finds_at_most) {
      path.full = true;
      path.end = AlonePosition(scan);
      return;
    }
    PartFind& find = path.finds[path.find_count++];
    find.position = AlonePosition(scan);
    std::memcpy(find.text, scan.found, sizeof find.text);
    ++scan.at;
  }
  path.end = AlonePosition(scan);
  path.whole = scan.end_offset == part.limit;
}

// Scans part `k` into `part`, on a thread of the scan.
void ScanPart(ScanParts& parts, std::uint64_t k, Part& part) {
  part.start = parts.PartStart(k);
  part.end = std::min(parts.PartStart(k + 1), parts.to);
  part.limit = std::min(part.end + mark_length + candidate_length, parts.to);
  part.scanned = false;
  part.path_count = 0;
  part.held = parts.cached_only ? BytesInMemory(parts.file, part.start, part.limit - part.start)
                                : part.limit - part.start;
  if (part.held < part.limit - part.start) return;
  part.first_length = std::min(first_bytes_length, parts.to - part.start);
  part.first_bytes_end_image = part.start + part.first_length == parts.to;
  // Holes are zeros, unread, as the scans pass over them.
  std::memset(part.first_bytes, 0, static_cast<std::size_t>(part.first_length));
  const std::uint64_t first_end = part.start + part.first_length;
  for (std::uint64_t at = part.start; at < first_end;) {
    const DataRun run = NextDataRun(parts.file, at);
    if (run.start >= first_end || run.end <= run.start) break;
    const std::uint64_t data_end = std::min(run.end, first_end);
    for (at = std::max(at, run.start); at < data_end;) {
      const std::int64_t read = ReadFromFileAt(parts.file, at, part.first_bytes + (at - part.start),
                                               data_end - at);
      if (read <= 0) return;
      at += static_cast<std::uint64_t>(read);
    }
  }
  std::memset(part.on_path, 0, sizeof part.on_path);
  // The first part is entered at its start, where the scan began.
  for (std::uint64_t entry = 0; entry < (k == 0 ? 1 : entries); ++entry) {
    if (part.path_count == paths_at_most || MeetsPath(part, entry)) continue;
    part.paths[part.path_count].start = part.start + entry;
    MarkPath(part, entry, part.path_count);
    ++part.path_count;
  }
  for (std::uint64_t path = 0; path < part.path_count; ++path) {
    ScanPath(parts, part, part.paths[path]);
  }
  part.scanned = true;
}

// A thread of the scan: takes the next part while it lies within the ring ahead of the one
// that the program's thread takes finds from.
void RunScanThread(ScanParts& parts) {
  for (;;) {
    std::uint64_t k = 0;
    {
      std::unique_lock<std::mutex> lock(parts.mutex);
      parts.work_ready.wait(lock, [&] {
        return parts.stop || parts.next_taken >= parts.count ||
               parts.next_taken < parts.current + parts.ring_length;
      });
      if (parts.stop || parts.next_taken >= parts.count) return;
      k = parts.next_taken++;
    }
    Part& part = parts.Slot(k);
    ScanPart(parts, k, part);
    {
      const std::lock_guard<std::mutex> lock(parts.mutex);
      part.ready = true;
    }
    parts.part_ready.notify_all();
  }
}

// The current part, once a thread has scanned it.
Part& WaitForPart(ScanParts& parts) {
  Part& part = parts.Slot(parts.current);
  std::unique_lock<std::mutex> lock(parts.mutex);
  parts.part_ready.wait(lock, [&part] { return part.ready; });
  return part;
}

// Done with the current part: its bytes are counted on the progress line, whichever thread
// scanned them, and its place goes to a thread for the part after the ring.
void NextPart(ScanParts& parts) {
  const Part& done = parts.Slot(parts.current);
  AddProgress(done.end - done.start);
  {
    const std::lock_guard<std::mutex> lock(parts.mutex);
    parts.Slot(parts.current).ready = false;
    ++parts.current;
  }
  parts.work_ready.notify_all();
  parts.mode = ScanParts::Mode::next_part;
}

// The program's own thread scans the current part alone, from `from` to its limit.
void ScanPartAlone(ImageScan& scan, std::uint64_t from, const Part& part) {
  MoveScan(scan, from, part.limit);
  scan.parts->mode = ScanParts::Mode::alone;
}

// Gives the find at `at`, whose text is `text`, to the caller.
void GiveFind(ImageScan& scan, std::uint64_t at, const char* text, std::string& name) {
  ScanParts& parts = *scan.parts;
  if (text != scan.found) std::memcpy(scan.found, text, sizeof scan.found);
  AppendName(scan.found + mark_length, NameSpaceUnit(scan.found + mark_length), name);
  parts.find_at = at;
  parts.holds_find = true;
  parts.stepped = false;
}

// What ScanOnParts gave: a find, the image's end, or neither, the scan going on alone.
enum class Gave { find, image_end, scan_alone };

// Parts in a row that the program's thread scans itself, each mostly not in memory or one
// whose paths it met none of, before the scan runs alone for a while, threads and all. Where the paths never meet, as on FF FE repeated, whose marks 66
// bytes apart hold 33 paths, it would scan each part alone while the threads scan paths in
// vain: on 2 GiB of FF FE repeated, cached, that took 0.20 s against 0.09 s alone. Where the
// parts are not in memory, the threads' questions of which pages are slowed the read of the
// disk: 2 GiB read from the disk took 1.075 times the time of a scan that never spreads, and
// 0.97 times with this (11 pairs each).
constexpr std::uint64_t parts_missed_at_most = 2;
// Parts that the scan then scans alone before it spreads again: 1 GiB of the programs' parts.
constexpr std::uint64_t parts_alone = 128;

// Ends the spread: the scan goes on alone from `position`, taking in bytes up to `limit`,
// and counts them on the progress line from `counted_from` on.
Gave GoOnAlone(ImageScan& scan, std::uint64_t position, std::uint64_t counted_from,
               std::uint64_t limit) {
  scan.parts.reset();
  scan.counts = true;
  scan.counted = counted_from;
  MoveScan(scan, position, limit);
  return Gave::scan_alone;
}

// ScanToName on a scan spread over threads: the parts' finds, in the image's order.
Gave ScanOnParts(ImageScan& scan, std::string& name) {
  ScanParts& parts = *scan.parts;
  if (parts.holds_find) {
    // Not stepped past, the same text is found again, as by a scan alone.
    if (!parts.stepped) {
      GiveFind(scan, parts.find_at, scan.found, name);
      return Gave::find;
    }
    parts.holds_find = false;
  }
  using Mode = ScanParts::Mode;
  for (;;) {
    switch (parts.mode) {
      case Mode::alone: {
        if (ScanAlone(scan, name)) return Gave::find;
        // The image ended before the part's limit: the stream has failed, as it would alone.
        if (scan.end_offset < scan.limit) return Gave::image_end;
        parts.position = AlonePosition(scan);
        NextPart(parts);
        break;
      }
      case Mode::next_part: {
        if (parts.current == parts.count) {
          // Past the parts, the scan goes on alone: the image may have grown meanwhile.
          return GoOnAlone(scan, parts.position, parts.to, ~std::uint64_t{0});
        }
        const Part& part = WaitForPart(parts);
        if (part.scanned) {
          parts.mode = Mode::stepping;
        } else {
          // Mostly in memory, a part that had a page or two dropped is no disk's.
          const bool mostly_out = part.held < (part.limit - part.start) / 2;
          parts.missed = mostly_out ? parts.missed + 1 : 0;
          if (parts.missed == parts_missed_at_most) {
            return GoOnAlone(scan, parts.position, part.start,
                             parts.position + parts_alone * parts.part_length);
          }
          ScanPartAlone(scan, parts.position, part);
        }
        break;
      }
      case Mode::stepping: {
        const Part& part = parts.Slot(parts.current);
        // Stepped through the part without meeting a path: the part after it is entered here.
        // A path may pass here too, but its scan stopped short of it, waiting at the limit.
        if (parts.position >= part.end) {
          NextPart(parts);
          break;
        }
        const std::uint64_t at = parts.position - part.start;
        if (at < meeting_reach && part.on_path[at] != 0) {
          parts.missed = 0;
          parts.path = static_cast<std::uint64_t>(CountTrailingZeros(part.on_path[at]));
          const PartPath& path = part.paths[parts.path];
          if (!path.whole && !path.full) {
            ScanPartAlone(scan, parts.position, part);
            break;
          }
          parts.find_index = 0;
          while (parts.find_index < path.find_count &&
                 path.finds[parts.find_index].position < parts.position) {
            ++parts.find_index;
          }
          parts.mode = Mode::on_path;
          break;
        }
        std::uint64_t next = 0;
        bool named = false;
        if (at >= meeting_reach || StepByBytes(part.first_bytes, part.first_length,
                                               part.first_bytes_end_image, at, next,
                                               named) != Step::on) {
          if (++parts.missed == parts_missed_at_most) {
            return GoOnAlone(scan, parts.position, part.start,
                             parts.position + parts_alone * parts.part_length);
          }
          ScanPartAlone(scan, parts.position, part);
          break;
        }
        parts.position = part.start + next;
        if (named) {
          GiveFind(scan, part.start + at, part.first_bytes + at, name);
          return Gave::find;
        }
        break;
      }
      case Mode::on_path: {
        const Part& part = parts.Slot(parts.current);
        const PartPath& path = part.paths[parts.path];
        if (parts.find_index < path.find_count) {
          const PartFind& find = path.finds[parts.find_index++];
          GiveFind(scan, find.position, find.text, name);
          return Gave::find;
        }
        if (path.full) {
          ScanPartAlone(scan, path.end, part);
          break;
        }
        parts.position = path.end;
        NextPart(parts);
        break;
      }
    }
  }
}

// Spreads the scan over threads where the image holds two parts or more from its start.
void SpreadScan(ImageScan& scan, const ScanSpread& spread) {
  const std::uint64_t from = scan.end_offset;
  const std::uint64_t to = SizeOfFile(scan.file);
  if (spread.part_length == 0 || to <= from || to - from < 2 * spread.part_length) return;
  std::unique_ptr<ScanParts> parts(new (std::nothrow) ScanParts);
  if (parts == nullptr) return;
  parts->file = scan.file;
  parts->block_length = scan.block_length;
  parts->cached_only = spread.cached_only;
  parts->from = from;
  parts->to = to;
  parts->part_length = spread.part_length;
  parts->count = (to - 1) / spread.part_length - from / spread.part_length + 1;
  parts->position = from;
  const std::uint64_t threads = std::min(spread.threads, parts->count);
  // Four parts a thread ahead of the one whose finds are taken: a thread that finishes a
  // part has another to take while the program's thread catches up.
  parts->ring_length = 4 * threads;
  parts->ring.reset(new (std::nothrow) Part[parts->ring_length]);
  if (parts->ring == nullptr) return;
  ScanParts* const shared = parts.get();
  for (std::uint64_t k = 0; k < threads; ++k) {
    try {
      parts->threads.push_back(StartThreadWithoutInterrupts([shared] { RunScanThread(*shared); }));
    } catch (const std::system_error&) {
      // Fewer threads where the system makes no more: with none, the scan runs alone.
      break;
    }
  }
  if (parts->threads.empty()) return;
  scan.counts = false;
  scan.counted = from;
  scan.parts = std::move(parts);
}

}  // namespace

ImageScan::ImageScan() = default;
ImageScan::~ImageScan() = default;
ImageScan::ImageScan(ImageScan&&) noexcept = default;
ImageScan& ImageScan::operator=(ImageScan&&) noexcept = default;

ImageScan StartScan(std::istream& image, std::uint64_t block_length, std::uint64_t window_length,
                    ScanSpread spread) {
  ImageScan scan = StartScanAlone(image, block_length, window_length, ~std::uint64_t{0});
  if (scan.storage == nullptr) Error("Couldn't allocate enough memory.");
  scan.spread = spread;
  if (scan.file != no_file && spread.threads > 1) SpreadScan(scan, spread);
  return scan;
}

bool ScanToName(ImageScan& scan, std::string& name) {
  for (;;) {
    if (scan.parts != nullptr) {
      const Gave gave = ScanOnParts(scan, name);
      if (gave != Gave::scan_alone) return gave == Gave::find;
    }
    if (ScanAlone(scan, name)) return true;
    // Alone for a stretch, where the paths of the parts did not meet: spread again after it.
    if (scan.limit == ~std::uint64_t{0} || scan.end_offset < scan.limit) return false;
    MoveScan(scan, AlonePosition(scan), ~std::uint64_t{0});
    SpreadScan(scan, scan.spread);
  }
}

const char* ScanPathName() { return ChosenPairSearch().name; }

std::uint64_t ScanPosition(const ImageScan& scan) {
  if (scan.parts != nullptr && PartsHoldTheFind(*scan.parts)) return FindOfParts(*scan.parts);
  return AlonePosition(scan);
}

void StepScan(ImageScan& scan) {
  if (scan.parts != nullptr && PartsHoldTheFind(*scan.parts)) {
    StepPastFindOfParts(*scan.parts);
  } else {
    ++scan.at;
  }
}

const char* FoundText(const ImageScan& scan) { return scan.found; }

void GoToName(std::istream& image, std::string& name) {
  ImageScan scan = StartScan(image);
  if (!ScanToName(scan, name)) return;
  // The scan has read on past the text; the caller goes on reading from its first byte.
  image.clear();
  image.seekg(static_cast<std::streamoff>(ScanPosition(scan)));
}
