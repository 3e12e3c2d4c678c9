#include "core/locator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iostream>
#include <new>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/meta_text.h"
#include "core/names.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/scan.h"

namespace {

// How many of the gametypes that an image holds a not-found message lists; a whole disk
// can hold thousands, and the user is after a near miss, not a catalogue.
constexpr std::size_t names_listed_at_most = 100;

[[noreturn]] void NotFound(const std::vector<std::string>& missing,
                           const std::vector<std::string>& held, bool more_held) {
  std::string message =
      missing.size() == 1
          ? "Couldn't find the gametype \"" + ShownText(missing[0]) + "\" in the image."
          : "Couldn't find the gametypes " + ShownNames(missing) + " in the image.";
  for (const std::string& name : missing) {
    if (HoldsLetterBeyondLatin1(name)) {
      message += " \"" + ShownText(name) +
                 "\" holds a letter beyond U+00FF, which no gametype's name can hold: an "
                 "image's names are Latin-1.";
    }
  }
  if (held.empty()) {
    message += " The image holds no gametype.";
  } else {
    message += " The gametypes in the image are:";
    for (const std::string& name : held) message += "\n\"" + ShownText(name) + "\"";
    if (more_held) message += "\nand others.";
  }
  Error(message);
}

// Up to this many names wanted, each meta text's name is compared with each of them; more
// are looked up in a table, for a command line can name many gametypes. On 1 GiB of 15
// million meta texts of distinct names, a search in vain took 0.77 s for 2 names compared,
// 0.78 s for 16 and 0.87 s for 17 looked up in the table (medians of 11 paired runs): most
// compares end at a name's first bytes, and the table hashes every name.
constexpr std::size_t names_compared_at_most = 16;

// Where `name` stands among the names wanted (`index` holds them where there are many), or
// their count where it is none of them.
std::size_t WantedIndex(const std::vector<std::string>& wanted,
                        const std::unordered_map<std::string, std::size_t>& index,
                        const std::string& name) {
  if (wanted.size() <= names_compared_at_most) {
    return static_cast<std::size_t>(std::find(wanted.begin(), wanted.end(), name) - wanted.begin());
  }
  const auto found = index.find(name);
  return found == index.end() ? wanted.size() : found->second;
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
  const std::uint64_t area_start = FindGametypes(image, {wanted}, earlier)[0];
  image.seekg(static_cast<std::streamoff>(area_start));
  return area_start;
}

std::vector<std::uint64_t> FindGametypes(std::istream& image,
                                         const std::vector<std::string>& wanted,
                                         NameMemory* earlier,
                                         std::vector<std::uint64_t>* judged_from) {
  const std::uint64_t image_size = FileSize(image);
  if (judged_from != nullptr) judged_from->assign(wanted.size(), 0);
  // The meta texts met within a candidate's reach before the scan's position, and where the
  // scan began a step before them: at the last one met before those, or at its start.
  std::deque<std::uint64_t> recent;
  std::uint64_t step_before = static_cast<std::uint64_t>(std::streamoff(image.tellg()));
  std::vector<std::uint64_t> area_starts(wanted.size());
  std::vector<bool> found(wanted.size(), false);
  std::size_t left = wanted.size();
  std::vector<std::string> held;
  std::set<std::string> seen;
  bool more_held = false;
  std::unordered_map<std::string, std::size_t> index;
  if (wanted.size() > names_compared_at_most) {
    for (std::size_t k = 0; k < wanted.size(); ++k) index.emplace(wanted[k], k);
  }
  std::string name;
  // One scan for the whole search: a whole disk holds thousands of meta texts, and each
  // find must not read its block again.
  StartProgress("Scanning the image", image_size);
  ImageScan scan = StartScan(image);
  while (left > 0) {
    name.clear();
    if (!ScanToName(scan, name)) {
      // An image cut short while it was searched ends the scan early: the names it lists
      // would not be all the image's.
      RefuseChangedSize(image, image_size, Makes::result);
      std::vector<std::string> missing;
      for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (!found[k]) missing.push_back(wanted[k]);
      }
      NotFound(missing, held, more_held);
    }
    const std::uint64_t meta_start = ScanPosition(scan);
    // Step past the mark so that the next scan does not find the same text again.
    StepScan(scan);
    if (judged_from != nullptr) {
      while (!recent.empty() && recent.front() + mark_length + candidate_length <= meta_start) {
        step_before = recent.front();
        recent.pop_front();
      }
    }
    const std::size_t k = WantedIndex(wanted, index, name);
    if (judged_from != nullptr) {
      if (k < wanted.size() && !found[k]) (*judged_from)[k] = step_before;
      recent.push_back(meta_start);
    }
    if (k < wanted.size() && !found[k]) {
      const AreaPlace place = WhereAreaLies(meta_start, image_size);
      if (place != AreaPlace::whole) Error(AreaNotWholeMessage(name, place));
      area_starts[k] = meta_start - bytes_per_block;
      found[k] = true;
      --left;
    } else if (earlier != nullptr && !earlier->full) {
      // The meta texts of the gametypes found are replaced in a new version, and their names
      // are judged there apart; every other one is remembered. Once the memory is full nothing
      // more is looked up. A memory that never fills costs a lookup a find: slotwrite took
      // 1.04 s to search 1 GiB of 16 million meta texts of 1,000 names, the densest there can
      // be, against 0.87 s without it; on 1,100,000 distinct names (70 MiB), which fill it,
      // 0.08 s against 0.06 s.
      RecallName(*earlier, name, meta_start);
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
  // The scan has read ahead, maybe to the end of the image, which failed the stream.
  image.clear();
  EndProgress();
  return area_starts;
}

void ReadGametypeArea(std::istream& image, char* area, char* transfer, std::uint64_t image_size,
                      Makes makes) {
  for (std::uint64_t block = 0; block < gametype_block_length; ++block) {
    if (!image.read(transfer, bytes_per_block)) {
      RefuseChangedSize(image, image_size, makes);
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
      AppendLetter(static_cast<unsigned char>(names_section[at]), NamesInUtf8(), names[k]);
    }
  }
  return names;
}

bool IsUsableFileName(const std::string& name) {
  return FaultOfName(name, WindowsNames()) == NameFault::none;
}

std::string AreaNotWholeMessage(const std::string& name, AreaPlace place) {
  return "The gametype \"" + ShownText(name) + "\" doesn't lie whole inside the image: its four " +
         (place == AreaPlace::before_image ? "blocks would begin before the image does."
                                           : "blocks would run past the end of the image.");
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
