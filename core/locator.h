// Finding a gametype in the raw binary image by the name in its meta text, and reading it.
#ifndef CORE_LOCATOR_H_
#define CORE_LOCATOR_H_

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

// Warns on console output when the image is not a whole number of blocks; the read
// position is left where it was.
void CheckBlockCount(std::istream& image);
// A new area buffer of area_length bytes; ends the program through Error if there is no
// memory for it.
std::unique_ptr<char[]> NewAreaBuffer();
// Scans on from the read position for the next meta text and appends its gametype name
// (never empties `name`). After a find the read position is on the text's first byte;
// when the image ends first the stream is left failed and `name` unchanged. Ends the
// program through Error if there is no memory for the scan's buffer.
void GoToName(std::istream& image, std::string& name);
// Area start of the first meta text named `wanted`, which is also where the read position
// is left. Ends the program through Error when no meta text has that name or its area
// does not lie whole inside the image.
std::uint64_t FindGametype(std::istream& image, const std::string& wanted);
// Reads the area from the read position, block by block through `transfer`
// (bytes_per_block bytes), into `area`; leaves the read position at the area start.
// Ends the program through Error if the image holds fewer bytes.
void ReadGametypeArea(std::istream& image, char* area, char* transfer);
// The three file names in the names section, first to third; ends the program through
// Error unless they name three different files in the gametype folder (core/names.h).
std::array<std::string, 3> ReadFileNames(const char* area);
// The three file names that a names section gives, first to third, whatever they are.
std::array<std::string, 3> FileNamesIn(const char* names_section);
// Whether a file name, taken alone, names a file inside the gametype folder on this
// system (the rules of core/names.h).
bool IsUsableFileName(const std::string& name);
// Bytes of the meta section up to its first end byte after position 0, at most one block.
std::uint64_t MetaSectionLength(const char* meta_section);

// Where the area of a meta text that begins at image offset `meta_start` lies in an image
// of `image_size` bytes: whole inside it, or cut by its start or by its end.
enum class AreaPlace { whole, before_image, past_end };
AreaPlace WhereAreaLies(std::uint64_t meta_start, std::uint64_t image_size);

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

// The name that a 64-byte candidate text after a byte-order mark carries, appended to
// `name`; false, with `name` unchanged, when the candidate is no named meta text.
bool NameInCandidate(const char* candidate, std::string& name);

#endif  // CORE_LOCATOR_H_
