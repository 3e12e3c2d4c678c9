// The scan of a raw binary image for meta texts: it reads the image once, in blocks, and finds
// each meta text exactly where the byte-by-byte reading of the image would.
#ifndef CORE_SCAN_H_
#define CORE_SCAN_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "core/layout.h"
#include "core/platform.h"

// Scans on from the read position for the next meta text and appends its gametype name
// (never empties `name`). After a find the read position is on the text's first byte;
// when the image ends first the stream is left failed and `name` unchanged. Ends the
// program through Error if there is no memory for the scan's buffer.
void GoToName(std::istream& image, std::string& name);
// Bytes that a scan takes in from the image at a time: each read, or each step through a
// map. With the vector pair search (AVX2, on a 15-core AMD EPYC with 512 KiB of level-2
// cache a core), slotread on 512 MiB of each of the benchmark's seven content patterns,
// cached, read, took on average over the patterns, in three sweeps of 13 to 21 paired runs
// against cat: 1.16, 1.12 and 1.14 times cat's time with blocks of 256 KiB; 1.15, 1.13 and
// 1.13 with 512 KiB; 1.16, 1.14 and 1.14 with 1 MiB; 1.17 with 128 KiB and 1.19 with 4 MiB
// (one sweep each). Up to 1 MiB the differences are within the noise of this shared machine;
// 256 KiB is the least memory among the fastest, and the block, just copied in by read(),
// stays in the level-2 cache while it is searched.
inline constexpr std::uint64_t scan_block_length = 256 * 1024;
// The window that a scan maps of an image that is a regular file (on Linux), from its
// position on; a read copies each byte into the scan's buffer first, which a map skips. The
// scan lets go of the pages behind it a MiB at a time (scan.cc), so that what the map takes
// of the program's memory stays at about that: a whole image mapped at once took 78 MiB,
// windows of 32 MiB let go of whole took 34 MiB.
inline constexpr std::uint64_t scan_window_length = 8 * 1024 * 1024;
// A window length that has the scan read an image that it could map, as it reads a disk.
inline constexpr std::uint64_t no_map = 0;
// When a window costs more through the map than it would by reads: the system took more
// than `faults_per_mib` page faults for each MiB of a window of `judged_length` bytes or
// more, mapping its pages in small pieces (as it holds a file whose pages it had to find
// room for one by one, when memory was short). The scan then reads `reads_after` bytes
// before it maps again. On 2 GiB of each content, cached, in 11 rounds: where the system
// mapped about 1 MiB a fault (2,200 faults), the map took the time of reads (0.128 s
// against 0.128 s); where it mapped 64 to 140 KiB a fault (15,000 to 33,000 faults), the map
// took 1.33 to 1.66 times cat's time against 1.07 to 1.27 for reads, and a map judged so
// 1.07 to 1.26.
struct MapCost {
  std::uint64_t judged_length;
  std::uint64_t faults_per_mib;
  std::uint64_t reads_after;
};
inline constexpr MapCost map_cost = {1024 * 1024, 4, 512 * 1024 * 1024};
// The window length that the scans of this process use: scan_window_length, or no_map
// where the environment variable GAMETYPE_SCAN_READS is set to anything but "" (the tests
// use it to fail and hold the scan's reads), read once.
std::uint64_t ScanWindowLength();

// How a scan spreads over the cores: where an image is an open file, `threads` threads
// scan the parts of `part_length` bytes that it is cut into, each part beside the others,
// and their finds are put back in the image's order; where `cached_only`, only the parts
// whose bytes are all in the system's memory, the others read in order by the program's
// own thread, so that a disk is never made to seek. One thread scans as one scan.
struct ScanSpread {
  std::uint64_t threads;
  std::uint64_t part_length;
  bool cached_only;
};
// The threads that a scan takes at most.
inline constexpr std::uint64_t scan_threads_at_most = 8;
// Bytes of a part.
inline constexpr std::uint64_t scan_part_length = 8 * 1024 * 1024;
// The spread that the scans of this process use: a thread for each core that the program
// may run on (AvailableCores), scan_threads_at_most at most, on the cached parts. The tests
// force one: the environment variable GAMETYPE_SCAN_THREADS set to a count has that many
// threads scan every part, cached or not, and GAMETYPE_SCAN_PART set to a count of bytes
// cuts parts of that length. Read once.
ScanSpread ScanSpreadOfProcess();

// The scan's threads and the parts that they scan (scan.cc).
struct ScanParts;

// One scan through the image for meta texts, as GoToName makes it, kept open from one find
// to the next so that the image is read once. It takes the image in from where the read
// position stood at its start, by reads or through a map, so the stream's own position runs
// ahead of it or stays.
struct ImageScan {
  ImageScan();
  // Stops and waits for the scan's threads, if it has any.
  ~ImageScan();
  ImageScan(ImageScan&&) noexcept;
  ImageScan& operator=(ImageScan&&) noexcept;

  std::istream* image = nullptr;
  std::uint64_t block_length = 0;
  // Room for the start of a pair or candidate carried over from the block before, then
  // the block.
  std::unique_ptr<char[]> storage;
  char* block = nullptr;         // where each block is read to
  const char* at = nullptr;      // the scan's position
  const char* end = nullptr;     // the end of the bytes taken in
  std::uint64_t end_offset = 0;  // image offset of `end`
  bool ended = false;            // the image has no more bytes to take in
  // Start of the run of 0xFF that ends the bytes read, once looked for; nullptr until then.
  const char* last_run = nullptr;
  // An image that is an open file (core/input.h FileOf) tells its holes, which the scan
  // passes over unread: from `end_offset` on, zeros up to `zeros_end`, then data up to
  // `data_end`, once looked up.
  NativeFile file = no_file;
  std::uint64_t zeros_end = 0;
  std::uint64_t data_end = 0;
  // Where the scan may take the image in through a map, its view of it, nullptr where it
  // always reads; while a window is mapped, `at` and `end` point into it.
  std::uint64_t window_length = 0;
  std::unique_ptr<FileView> view;
  // Image offset up to which the scan reads where it could map: after a window that cost
  // more than its reads would (`cost`), for a while.
  std::uint64_t reads_until = 0;
  MapCost cost = map_cost;
  // The window mapped last: its length, and the page faults of the scan's thread before it.
  std::uint64_t mapped_length = 0;
  std::uint64_t faults_before = 0;
  // Image offset up to which what the scan has looked at in the view is known to be the
  // file's: its position when it last asked the view. After a fault it reads on from there.
  std::uint64_t trusted = 0;
  // Image offset up to which the bytes are counted on the progress line, where the scan
  // counts them itself (`counts`).
  std::uint64_t counted = 0;
  bool counts = true;
  // Image offset from which the scan takes in no byte: it ends there as at the image's end.
  std::uint64_t limit = ~std::uint64_t{0};
  // Where the scan is spread over threads, their parts; nullptr where it runs alone. It may
  // spread again later, as `spread` says.
  std::unique_ptr<ScanParts> parts;
  ScanSpread spread = {1, 0, true};
  // The text just found, copied out of the bytes taken in.
  char found[mark_length + candidate_length] = {};
};
// A scan from the read position of `image`, which it borrows while it runs, taking in
// `block_length` bytes at a time, through windows of `window_length` bytes where it maps,
// spread over threads as `spread` says where the image is an open file holding two parts or
// more from there; ends the program through Error if there is no memory for its buffer.
ImageScan StartScan(std::istream& image, std::uint64_t block_length = scan_block_length,
                    std::uint64_t window_length = ScanWindowLength(),
                    ScanSpread spread = ScanSpreadOfProcess());
// Scans on for the next meta text exactly as GoToName does: true with the name appended and
// the scan on the text's first byte; false, with `name` unchanged and the stream failed,
// when the image ends first.
bool ScanToName(ImageScan& scan, std::string& name);
// The pair search that the scans of this process use, chosen once: "avx512", "avx2" or
// "sse2" where the CPU has it, else "plain". The environment variable GAMETYPE_SCAN_PATH
// set to one of these names forces that search where the CPU has it (tests and the benchmark
// use it to run each); otherwise, or where the CPU lacks it, the best one is used.
const char* ScanPathName();
// Image offset of the scan's position.
std::uint64_t ScanPosition(const ImageScan& scan);
// Moves the scan one byte on, past the mark of the text it has just found.
void StepScan(ImageScan& scan);
// The text that the scan has just found: its mark and candidate (mark_length +
// candidate_length bytes), kept in the scan until the scan goes on.
const char* FoundText(const ImageScan& scan);

#endif  // CORE_SCAN_H_
