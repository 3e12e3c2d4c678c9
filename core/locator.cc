#include "core/locator.h"

#include <algorithm>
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

void GoToName(std::istream& image, std::string& name) {
  char candidate[candidate_length];
  for (;;) {
    const int first = image.get();
    if (first == std::char_traits<char>::eof()) return;
    if (first != mark_first_byte) continue;
    // A byte that fails as the second of a pair is used up here, never tried as a first.
    const int second = image.get();
    if (second == std::char_traits<char>::eof()) return;
    if (second != mark_second_byte) continue;
    // A candidate cut short by the end of the image is no meta text; the stream has failed.
    if (!image.read(candidate, candidate_length)) return;
    if (NameInCandidate(candidate, name)) {
      image.seekg(-static_cast<std::streamoff>(mark_length + candidate_length), std::ios::cur);
      return;
    }
  }
}

std::uint64_t FindGametype(std::istream& image, const std::string& wanted) {
  const std::uint64_t image_size = FileSize(image);
  std::vector<std::string> held;
  std::set<std::string> seen;
  bool more_held = false;
  std::string name;
  for (;;) {
    name.clear();
    GoToName(image, name);
    if (image.fail()) NotFound(wanted, held, more_held);
    const std::uint64_t meta_start = static_cast<std::uint64_t>(std::streamoff(image.tellg()));
    // Step past the mark so that the next scan does not find the same text again.
    image.seekg(1, std::ios::cur);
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
