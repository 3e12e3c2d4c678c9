#include "core/locator.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <set>
#include <vector>

#include "core/console.h"
#include "core/files.h"
#include "core/layout.h"

namespace {

// How many of the gametypes that an image holds a not-found message lists; a whole disk
// can hold thousands, and the user is after a near miss, not a catalogue.
constexpr std::size_t names_listed_at_most = 100;

const char* const ordinals[] = {"first", "second", "third"};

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

bool IsUsableFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string::npos;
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
  ImageScan scan;
  scan.image = &image;
  scan.block_length = block_length;
  // A pair or candidate cut by the block end keeps at most its first 65 bytes here.
  scan.buffer.reset(new (std::nothrow) char[block_length + mark_length + candidate_length - 1]);
  if (scan.buffer == nullptr) Error("Couldn't allocate enough memory.");
  if (image) {
    scan.base = static_cast<std::uint64_t>(std::streamoff(image.tellg()));
  } else {
    scan.ended = true;
  }
  return scan;
}

namespace {

// Keeps the bytes from the scan's position on and reads the next block after them; false
// when the image has no more bytes. A read that comes short leaves the stream failed, as
// the byte-wise scan leaves it at the end of the image.
bool ReadOn(ImageScan& scan) {
  if (scan.ended) return false;
  const std::size_t kept = scan.filled - scan.at;
  std::memmove(scan.buffer.get(), scan.buffer.get() + scan.at, kept);
  scan.base += scan.at;
  scan.at = 0;
  scan.image->read(scan.buffer.get() + kept, static_cast<std::streamsize>(scan.block_length));
  const std::size_t got = static_cast<std::size_t>(scan.image->gcount());
  scan.filled = kept + got;
  scan.ended = got < scan.block_length;
  return got > 0;
}

// The first position from `at` on whose byte is not 0xFF, or `end`.
std::size_t EndOfRun(const char* bytes, std::size_t at, std::size_t end) {
  // Erased storage is 0xFF from end to end; a word at a time keeps it as quick as data.
  constexpr std::uint64_t all_ones = ~std::uint64_t{0};
  for (std::uint64_t word; end - at >= sizeof word; at += sizeof word) {
    std::memcpy(&word, bytes + at, sizeof word);
    if (word != all_ones) break;
  }
  while (at < end && static_cast<unsigned char>(bytes[at]) == mark_first_byte) ++at;
  return at;
}

}  // namespace

bool ScanToName(ImageScan& scan, std::string& name) {
  constexpr std::size_t text_reach = mark_length + candidate_length;
  for (;;) {
    if (scan.at == scan.filled && !ReadOn(scan)) return false;
    const char* const bytes = scan.buffer.get();
    // Bytes other than 0xFF are each tried as the first of a pair and fail.
    const void* const found = std::memchr(bytes + scan.at, mark_first_byte, scan.filled - scan.at);
    if (found == nullptr) {
      scan.at = scan.filled;
      continue;
    }
    const std::size_t first = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
    // A run of 0xFF from a first byte on is used up as pairs FF FF, two by two, so only a
    // run of odd length makes its last 0xFF the first byte of a pair with the byte after it.
    const std::size_t run_end = EndOfRun(bytes, first, scan.filled);
    if (run_end == scan.filled) {
      // The run may go on in the next block: an odd last 0xFF waits there as a first byte.
      scan.at = first + ((run_end - first) & ~std::size_t{1});
      if (!ReadOn(scan)) return false;
      continue;
    }
    if ((run_end - first) % 2 == 0 ||
        static_cast<unsigned char>(bytes[run_end]) != mark_second_byte) {
      scan.at = run_end + 1;
      continue;
    }
    const std::size_t mark = run_end - 1;
    if (scan.filled - mark < text_reach) {
      scan.at = mark;
      // A candidate cut short by the end of the image is no meta text.
      if (!ReadOn(scan)) return false;
      continue;
    }
    if (NameInCandidate(bytes + mark + mark_length, name)) {
      scan.at = mark;
      return true;
    }
    scan.at = mark + text_reach;
  }
}

std::uint64_t ScanPosition(const ImageScan& scan) { return scan.base + scan.at; }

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
      if (meta_start < bytes_per_block) {
        Error("The gametype \"" + ShownText(wanted) +
              "\" doesn't lie whole inside the image: its four blocks would begin before the "
              "image does.");
      }
      const std::uint64_t area_start = meta_start - bytes_per_block;
      if (image_size - area_start < area_length) {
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
  const char* const names_section = area + names_section_block_num * bytes_per_block;
  std::array<std::string, 3> names;
  for (std::uint64_t k = 0; k < names.size(); ++k) {
    for (std::uint64_t at = names_padding_bytes_before + k * names_padding_bytes_between;
         at < bytes_per_block && static_cast<unsigned char>(names_section[at]) != end_byte;
         ++at) {
      names[k] += names_section[at];
    }
  }
  for (std::uint64_t k = 0; k < names.size(); ++k) {
    if (!IsUsableFileName(names[k])) {
      Error(std::string("The image gives the gametype's ") + ordinals[k] +
            " file a name that can't be used: \"" + ShownText(names[k]) +
            "\". A file name must not be empty, \".\" or \"..\", nor hold a slash or a "
            "backslash.");
    }
  }
  return names;
}

std::uint64_t MetaSectionLength(const char* meta_section) {
  // Position 0 is the first byte of the mark, itself an end byte.
  std::uint64_t length = 1;
  while (length < bytes_per_block && static_cast<unsigned char>(meta_section[length]) != end_byte)
    ++length;
  return length;
}
