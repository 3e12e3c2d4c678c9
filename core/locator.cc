#include "core/locator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <new>
#include <set>
#include <vector>

#include "core/console.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/names.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/scan.h"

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

// Whether a meta text named `name` begins before `before`, and where the first one does:
// the scan of FindGametype from the image's start, made again. It costs a scan of the image
// up to there (0.5 s more on 1 GiB of 16 million distinct names), and is made only for a
// rename to a name that the memory, once full, could not hold.
bool FindMetaTextBefore(std::istream& image, const std::string& name, std::uint64_t before,
                        std::uint64_t& found) {
  image.clear();
  image.seekg(0);
  StartProgress("Scanning the image for \"" + ShownText(name) + "\"", FileSize(image));
  ImageScan scan = StartScan(image);
  bool held = false;
  for (std::string text_name; ScanToName(scan, text_name) && ScanPosition(scan) < before;
       text_name.clear()) {
    if (text_name == name) {
      held = true;
      found = ScanPosition(scan);
      break;
    }
    StepScan(scan);
  }
  EndProgress();
  image.clear();
  return held;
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

std::uint64_t FindGametype(std::istream& image, const std::string& wanted, NameMemory* earlier) {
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
    if (!ScanToName(scan, name)) {
      // An image cut short while it was searched ends the scan early: the names it lists
      // would not be all the image's.
      RefuseChangedSize(image, image_size, Makes::result);
      NotFound(wanted, held, more_held);
    }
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
    // Once the memory is full nothing more is looked up. A memory that never fills costs a
    // lookup a find: slotwrite took 1.04 s to search 1 GiB of 16 million meta texts of 1,000
    // names, the densest there can be, against 0.87 s without it; on 1,100,000 distinct
    // names (70 MiB), which fill it, 0.08 s against 0.06 s.
    if (earlier != nullptr && !earlier->full) RecallName(*earlier, name, meta_start);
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

void RefuseRenameToAnEarlierName(std::istream& image, const NameMemory& earlier,
                                 std::uint64_t area_start, const std::string& wanted,
                                 const std::string& new_name, const std::string& first_path) {
  // FindGametype found the first meta text of the wanted name: none before it has that name.
  if (new_name == wanted) return;
  const std::uint64_t meta_start = area_start + meta_section_block_num * bytes_per_block;
  std::uint64_t found = 0;
  bool held = PlaceOfName(earlier, new_name, found);
  if (!held && earlier.full) held = FindMetaTextBefore(image, new_name, meta_start, found);
  if (!held) return;
  const std::uint64_t image_size = FileSize(image);
  const std::uint64_t image_start = ImageStart(image_size);
  // The earlier text's area lies whole or begins before the image: it ends before this one's.
  const std::string holder =
      WhereAreaLies(found, image_size) == AreaPlace::before_image
          ? "an earlier meta text has, at " + PlaceText(found, image_start) +
                " (its four blocks would begin before the image does)"
          : "the earlier gametype at " + PlaceText(found - bytes_per_block, image_start) + " has";
  Error("The gametype's first file \"" + ShownText(first_path) + "\" renames the gametype to \"" +
        ShownText(new_name) + "\", which " + holder +
        ": slotread and slotwrite take the first gametype of a name, so they would find that one "
        "by it and not this one. Pick another name for the file's first line. Nothing was "
        "written.");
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

AreaPlace WhereAreaLies(std::uint64_t meta_start, std::uint64_t image_size) {
  if (meta_start < bytes_per_block) return AreaPlace::before_image;
  // Subtract rather than add: an area start near the largest offset can't wrap round.
  const std::uint64_t area_start = meta_start - bytes_per_block;
  if (image_size < area_start || image_size - area_start < area_length) return AreaPlace::past_end;
  return AreaPlace::whole;
}

std::uint64_t ImageStart(std::uint64_t file_size) {
  return file_size % bytes_per_block == whx_header_size ? whx_header_size : 0;
}

std::string PlaceText(std::uint64_t file_offset, std::uint64_t image_start) {
  if (file_offset < image_start) {
    return "byte " + std::to_string(file_offset) + " of the backup's header";
  }
  const std::uint64_t offset = file_offset - image_start;
  const std::string block = "block " + std::to_string(offset / bytes_per_block);
  if (offset % bytes_per_block == 0) return block;
  return "byte " + std::to_string(offset) + ", in " + block;
}
