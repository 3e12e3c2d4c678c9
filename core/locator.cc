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
#include "core/platform.h"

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

char* NewAreaBuffer() {
  char* area = new (std::nothrow) char[area_length];
  if (area == nullptr) Error("Couldn't allocate enough memory.");
  return area;
}

bool NameInCandidate(const char* candidate, std::string& name) {
  // Only the low byte of each UTF-16LE code unit counts, "Name=" included.
  auto low_byte = [candidate](std::uint64_t unit) {
    return static_cast<unsigned char>(candidate[2 * unit]);
  };
  static const char name_key[] = "Name=";
  for (std::uint64_t unit = 0; unit < 5; ++unit) {
    if (low_byte(unit) != static_cast<unsigned char>(name_key[unit])) return false;
  }
  constexpr std::uint64_t units = candidate_length / 2;
  std::uint64_t unit = 5;
  while (unit < units && low_byte(unit) != ' ') ++unit;
  // No space in the first line's reach: nothing there can be told apart as a name.
  if (unit == units) return false;
  for (++unit; unit < units && low_byte(unit) != '\r'; ++unit) {
    name += static_cast<char>(low_byte(unit));
  }
  return true;
}

ImageScan StartScan(std::istream& image, std::uint64_t block_length) {
  // A pair or candidate cut by the block end is carried over with at most 65 bytes.
  constexpr std::uint64_t carry_room = mark_length + candidate_length - 1;
  // Reading 1 MiB blocks of a cached image into a page-aligned block took 0.08 s a GiB,
  // into one 16 bytes off 0.19 s, and into one at an odd address 0.54 s.
  constexpr std::uint64_t block_alignment = 4096;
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
  return scan;
}

namespace {

// Carries the bytes from the scan's position on to just before the block and reads the
// next block; false when the image has no more bytes. A read that comes short leaves the
// stream failed, as the byte-wise scan leaves it at the end of the image.
bool ReadOn(ImageScan& scan) {
  if (scan.ended) return false;
  const std::size_t kept = static_cast<std::size_t>(scan.end - scan.at);
  std::memmove(scan.block - kept, scan.at, kept);
  scan.at = scan.block - kept;
  scan.image->read(scan.block, static_cast<std::streamsize>(scan.block_length));
  const std::uint64_t got = static_cast<std::uint64_t>(scan.image->gcount());
  scan.end = scan.block + got;
  scan.end_offset += got;
  scan.ended = got < scan.block_length;
  return got > 0;
}

// The first byte from `at` on that is not 0xFF, or `end`.
const char* EndOfRun(const char* at, const char* end) {
  // Erased storage is 0xFF from end to end; four words at a time keep it as quick as data.
  constexpr std::uint64_t all_ones = ~std::uint64_t{0};
  for (std::uint64_t words[4]; end - at >= static_cast<std::ptrdiff_t>(sizeof words);
       at += sizeof words) {
    std::memcpy(words, at, sizeof words);
    if ((words[0] & words[1] & words[2] & words[3]) != all_ones) break;
  }
  while (at < end && static_cast<unsigned char>(*at) == mark_first_byte) ++at;
  return at;
}

}  // namespace

bool ScanToName(ImageScan& scan, std::string& name) {
  constexpr std::ptrdiff_t text_reach = mark_length + candidate_length;
  for (;;) {
    if (scan.at == scan.end && !ReadOn(scan)) return false;
    // Bytes other than 0xFF are each tried as the first of a pair and fail.
    const char* const first =
        static_cast<const char*>(std::memchr(scan.at, mark_first_byte, scan.end - scan.at));
    if (first == nullptr) {
      scan.at = scan.end;
      continue;
    }
    // A run of 0xFF from a first byte on is used up as pairs FF FF, two by two, so only a
    // run of odd length makes its last 0xFF the first byte of a pair with the byte after it.
    const char* const run_end = EndOfRun(first, scan.end);
    if (run_end == scan.end) {
      // The run may go on in the next block: an odd last 0xFF waits there as a first byte.
      scan.at = first + ((run_end - first) & ~std::ptrdiff_t{1});
      if (!ReadOn(scan)) return false;
      continue;
    }
    if ((run_end - first) % 2 == 0 || static_cast<unsigned char>(*run_end) != mark_second_byte) {
      scan.at = run_end + 1;
      continue;
    }
    const char* const mark = run_end - 1;
    if (scan.end - mark < text_reach) {
      scan.at = mark;
      // A candidate cut short by the end of the image is no meta text.
      if (!ReadOn(scan)) return false;
      continue;
    }
    if (NameInCandidate(mark + mark_length, name)) {
      scan.at = mark;
      return true;
    }
    scan.at = mark + text_reach;
  }
}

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
