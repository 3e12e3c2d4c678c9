// The scan of a raw binary image for meta texts: it reads the image once, in blocks, and finds
// each meta text exactly where the byte-by-byte reading of the image would.
#ifndef CORE_SCAN_H_
#define CORE_SCAN_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "core/platform.h"

// Scans on from the read position for the next meta text and appends its gametype name
// (never empties `name`). After a find the read position is on the text's first byte;
// when the image ends first the stream is left failed and `name` unchanged. Ends the
// program through Error if there is no memory for the scan's buffer.
void GoToName(std::istream& image, std::string& name);
// Bytes that a scan reads from the image at a time. With the vector pair search (AVX2, on a
// 15-core AMD EPYC with 512 KiB of level-2 cache a core), slotread on 512 MiB of each of the
// benchmark's seven content patterns, cached, took on average over the patterns, in three
// sweeps of 13 to 21 paired runs against cat: 1.16, 1.12 and 1.14 times cat's time with
// blocks of 256 KiB; 1.15, 1.13 and 1.13 with 512 KiB; 1.16, 1.14 and 1.14 with 1 MiB; 1.17
// with 128 KiB and 1.19 with 4 MiB (one sweep each). Up to 1 MiB the differences are within
// the noise of this shared machine; 256 KiB is the least memory among the fastest, and the
// block, just copied in by read(), stays in the level-2 cache while it is searched.
inline constexpr std::uint64_t scan_block_length = 256 * 1024;

// One scan through the image for meta texts, as GoToName makes it, kept open from one find
// to the next so that the image is read once. It reads the image in blocks from where the
// read position stood at its start, so the stream's own position runs ahead of it.
struct ImageScan {
  std::istream* image = nullptr;
  std::uint64_t block_length = 0;
  // Room for the start of a pair or candidate carried over from the block before, then
  // the block.
  std::unique_ptr<char[]> storage;
  char* block = nullptr;         // where each block is read to
  const char* at = nullptr;      // the scan's position
  const char* end = nullptr;     // the end of the bytes read
  std::uint64_t end_offset = 0;  // image offset of `end`
  bool ended = false;            // the image has no more bytes to read
  // Start of the run of 0xFF that ends the bytes read, once looked for; nullptr until then.
  const char* last_run = nullptr;
  // An image that is an open file (core/input.h FileOf) tells its holes, which the scan
  // passes over unread: from `end_offset` on, zeros up to `zeros_end`, then data up to
  // `data_end`, once looked up.
  NativeFile file = no_file;
  std::uint64_t zeros_end = 0;
  std::uint64_t data_end = 0;
};
// A scan from the read position of `image`, which it borrows while it runs; ends the program
// through Error if there is no memory for its buffer.
ImageScan StartScan(std::istream& image, std::uint64_t block_length = scan_block_length);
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
// candidate_length bytes), in the scan's buffer until the scan goes on.
const char* FoundText(const ImageScan& scan);

#endif  // CORE_SCAN_H_
