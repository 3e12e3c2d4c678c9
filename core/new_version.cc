#include "core/new_version.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/console.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/locator.h"
#include "core/meta_text.h"
#include "core/names.h"
#include "core/progress.h"
#include "core/scan.h"

namespace {

const char* const ordinals[] = {"first", "second", "third"};

// The image's bytes, or the new version's: the image with the pieces over it. Read a chunk
// at a time, as the judged stretch is read a byte at a time.
constexpr std::uint64_t judged_chunk_length = 64 * 1024;
struct VersionBytes {
  std::istream* image = nullptr;
  std::uint64_t size = 0;
  const std::vector<Piece>* pieces = nullptr;  // none for the image itself
  std::unique_ptr<char[]> chunk;
  std::uint64_t chunk_start = 0;
  std::uint64_t chunk_length = 0;
};

VersionBytes BytesOf(std::istream& image, std::uint64_t size, const std::vector<Piece>* pieces) {
  VersionBytes bytes;
  bytes.image = &image;
  bytes.size = size;
  bytes.pieces = pieces;
  bytes.chunk = std::make_unique<char[]>(judged_chunk_length);
  return bytes;
}

void LoadChunk(VersionBytes& bytes, std::uint64_t at) {
  const std::uint64_t start = at / judged_chunk_length * judged_chunk_length;
  const std::uint64_t length = std::min(judged_chunk_length, bytes.size - start);
  bytes.image->clear();
  bytes.image->seekg(static_cast<std::streamoff>(start));
  if (!bytes.image->read(bytes.chunk.get(), static_cast<std::streamsize>(length))) {
    // Bytes that the scan of the search found are gone: the image has shrunk.
    RefuseChangedSize(*bytes.image, bytes.size, Makes::result);
    const InputBuffer* const file = dynamic_cast<const InputBuffer*>(bytes.image->rdbuf());
    ReadEndedEarly(file != nullptr ? file->Name() : "the image");
  }
  if (bytes.pieces != nullptr) {
    for (const Piece& piece : *bytes.pieces) {
      const std::uint64_t from = std::max(piece.offset, start);
      const std::uint64_t to = std::min(piece.offset + piece.length, start + length);
      if (from < to) {
        std::copy(piece.bytes + (from - piece.offset), piece.bytes + (to - piece.offset),
                  bytes.chunk.get() + (from - start));
      }
    }
  }
  bytes.chunk_start = start;
  bytes.chunk_length = length;
}

unsigned char ByteAt(VersionBytes& bytes, std::uint64_t at) {
  if (at - bytes.chunk_start >= bytes.chunk_length) LoadChunk(bytes, at);
  return static_cast<unsigned char>(bytes.chunk[at - bytes.chunk_start]);
}

// One side of the judgement: the scan of FindGametype over the image or the new version, a
// step at a time. Where a step begins is all that it carries from one to the next, so two
// scans that begin a step at one place go on alike over the same bytes.
struct ScanSide {
  VersionBytes bytes;
  std::uint64_t at = 0;  // where the next step begins
  bool ended = false;
  std::deque<MetaTextMet> met;  // met and not yet compared with the other side
};

// One step of the byte-by-byte scan, a run of bytes that begin no mark or of 0xFF taken in
// pairs at once: a byte that is no 0xFF; a pair of two bytes; or a candidate after FF FE,
// judged as a meta text (FindGametype then goes on one byte past its mark), as "Name=" with
// no name (the scan goes on one byte past the mark too), or as no text (after it). A pair or
// a candidate that the image's end cuts short ends the scan.
void Step(ScanSide& side) {
  VersionBytes& bytes = side.bytes;
  const std::uint64_t at = side.at;
  if (at >= bytes.size) {
    side.ended = true;
    return;
  }
  if (ByteAt(bytes, at) != mark_first_byte) {
    std::uint64_t next = at + 1;
    while (next < bytes.size && ByteAt(bytes, next) != mark_first_byte) ++next;
    side.at = next;
    return;
  }
  if (at + 1 >= bytes.size) {
    side.ended = true;
    return;
  }
  const unsigned char second = ByteAt(bytes, at + 1);
  if (second == mark_first_byte) {
    std::uint64_t run_end = at + 2;
    while (run_end < bytes.size && ByteAt(bytes, run_end) == mark_first_byte) ++run_end;
    // Pairs of 0xFF up to the run's end, or to its last byte, which pairs with the one after.
    side.at = at + ((run_end - at) & ~std::uint64_t{1});
    return;
  }
  if (second != mark_second_byte) {
    side.at = at + 2;
    return;
  }
  if (bytes.size - at < mark_length + candidate_length) {
    side.ended = true;
    return;
  }
  char candidate[candidate_length];
  for (std::uint64_t k = 0; k < candidate_length; ++k) {
    candidate[k] = static_cast<char>(ByteAt(bytes, at + mark_length + k));
  }
  std::string name;
  if (NameInCandidate(candidate, name)) {
    side.met.push_back({at, name});
    side.at = at + 1;
  } else if (OpensWithNameKey(candidate)) {
    side.at = at + 1;
  } else {
    side.at = at + mark_length + candidate_length;
  }
}

// Image offsets from which the new version's bytes may differ from the image's, to the end of
// the changed blocks, with where the image's scan must be taken up to judge them; ranges that
// overlap or touch are one.
struct ChangedRange {
  std::uint64_t judged_from;
  std::uint64_t begin;
  std::uint64_t end;
};

// The last place q at or before `meta_start` less a candidate's reach, and after `known` (a
// place where the scan began a step), where the scan begins a step whatever came before: a
// step that covers q begins with 0xFF, a pair at q - 1 or a candidate after FF FE within the
// 65 bytes before; so q begins one where those bytes hold no 0xFF, or where the byte before
// q is no 0xFF and the 64 bytes before q hold no FE. Data of every value has such a place
// within a few hundred bytes; the bytes are read back from there in doubling spans.
std::uint64_t StepStartBefore(VersionBytes& image, std::uint64_t known, std::uint64_t meta_start) {
  constexpr std::uint64_t reach = mark_length + candidate_length;
  if (meta_start < known + reach) return known;
  const std::uint64_t last = meta_start - reach;
  for (std::uint64_t span = 4096;; span *= 2) {
    const std::uint64_t from = last - known > span ? last - span : known;
    std::uint64_t best = known;
    // Places of the last 0xFF and FE read, plus one; 0 for none since `from`.
    std::uint64_t after_ff = 0;
    std::uint64_t after_fe = 0;
    for (std::uint64_t at = from; at < last; ++at) {
      const unsigned char byte = ByteAt(image, at);
      if (byte == mark_first_byte) after_ff = at + 1;
      if (byte == mark_second_byte) after_fe = at + 1;
      const std::uint64_t q = at + 1;
      if (q < from + reach - 1) continue;
      const bool no_ff = after_ff == 0 || after_ff + reach - 1 <= q;
      const bool no_fe = byte != mark_first_byte && (after_fe == 0 || after_fe + reach - 2 <= q);
      if (no_ff || no_fe) best = q;
    }
    if (best > known || from == known) return best;
  }
}

std::vector<ChangedRange> ChangedRanges(VersionBytes& image, const std::vector<PutBack>& put_back) {
  std::vector<ChangedRange> ranges;
  for (const PutBack& gametype : put_back) {
    const std::uint64_t area_start = gametype.meta_start - meta_section_block_num * bytes_per_block;
    ranges.push_back({StepStartBefore(image, gametype.judged_from, gametype.meta_start),
                      gametype.meta_start, area_start + area_length});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const ChangedRange& a, const ChangedRange& b) { return a.begin < b.begin; });
  std::vector<ChangedRange> joined;
  for (const ChangedRange& range : ranges) {
    if (!joined.empty() && range.begin <= joined.back().end) {
      joined.back().judged_from = std::min(joined.back().judged_from, range.judged_from);
      joined.back().end = std::max(joined.back().end, range.end);
    } else {
      joined.push_back(range);
    }
  }
  return joined;
}

// The name that the new version's scan must meet at the image's meta text `in_image`.
const std::string& NameInNewVersion(const MetaTextMet& in_image,
                                    const std::vector<PutBack>& put_back) {
  for (const PutBack& gametype : put_back) {
    if (gametype.meta_start == in_image.offset) return gametype.new_name;
  }
  return in_image.name;
}

// Compares what the two sides have met as far as both have scanned; true with `verdict` set
// at the first difference.
bool Differ(ScanSide& image, ScanSide& version, const std::vector<PutBack>& put_back,
            ListingVerdict& verdict) {
  for (;;) {
    if (!image.met.empty() && !version.met.empty()) {
      const MetaTextMet& old_text = image.met.front();
      const MetaTextMet& new_text = version.met.front();
      if (old_text.offset == new_text.offset) {
        if (new_text.name != NameInNewVersion(old_text, put_back)) {
          verdict.change = ListingChange::renamed;
          verdict.in_image = old_text;
          verdict.in_new_version = new_text;
          return true;
        }
        image.met.pop_front();
        version.met.pop_front();
        continue;
      }
      if (old_text.offset < new_text.offset) {
        verdict.change = ListingChange::lost;
        verdict.in_image = old_text;
      } else {
        verdict.change = ListingChange::added;
        verdict.in_new_version = new_text;
      }
      return true;
    }
    // A side that has passed a place without meeting a text there never will.
    if (!image.met.empty() && (version.ended || version.at > image.met.front().offset)) {
      verdict.change = ListingChange::lost;
      verdict.in_image = image.met.front();
      return true;
    }
    if (!version.met.empty() && (image.ended || image.at > version.met.front().offset)) {
      verdict.change = ListingChange::added;
      verdict.in_new_version = version.met.front();
      return true;
    }
    return false;
  }
}

// The byte that makes a difference at the text met at `text` (either version's): the first
// where the new version differs from the image among the text's own bytes, which the scan
// judged it by; else the last before them, whose pairs reached it. False where none differs.
bool DifferenceAt(VersionBytes& image, VersionBytes& version,
                  const std::vector<ChangedRange>& ranges, std::uint64_t text,
                  std::uint64_t& found) {
  const std::uint64_t text_end = std::min(text + mark_length + candidate_length, image.size);
  for (const ChangedRange& range : ranges) {
    for (std::uint64_t at = std::max(text, range.begin); at < std::min(text_end, range.end); ++at) {
      if (ByteAt(image, at) != ByteAt(version, at)) {
        found = at;
        return true;
      }
    }
  }
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
    if (range->begin >= text) continue;
    for (std::uint64_t at = std::min(text, range->end); at > range->begin; --at) {
      if (ByteAt(image, at - 1) != ByteAt(version, at - 1)) {
        found = at - 1;
        return true;
      }
    }
  }
  return false;
}

// "block N" of a gametype whose meta text lies at `meta_start`, or where its area would begin
// before the image, the place of that text.
std::string GametypePlace(std::uint64_t meta_start, std::uint64_t image_start) {
  if (meta_start < bytes_per_block) return "the meta text at " + PlaceText(meta_start, image_start);
  return PlaceText(meta_start - bytes_per_block, image_start);
}

// Where in the first file, which begins at `text` in the new version, byte `at` of it lies.
std::string PlaceInFirstFile(VersionBytes& version, std::uint64_t text, std::uint64_t at) {
  if (at < mark_length) return "in its byte-order mark";
  std::string bytes(at + 1, '\0');
  for (std::uint64_t k = 0; k <= at; ++k) bytes[k] = static_cast<char>(ByteAt(version, text + k));
  return "in " + LineAndCharacterOf(bytes.data(), at);
}

// What makes the difference at the text met at `text`: the file of a gametype put back that
// holds the byte of DifferenceAt, and what to do about it.
std::string CauseText(VersionBytes& image, VersionBytes& version,
                      const std::vector<ChangedRange>& ranges, const std::vector<PutBack>& put_back,
                      std::uint64_t text, bool added) {
  const std::string why =
      added ? " Those bytes, with the ones around them, read as the start of a meta text (the "
              "mark FF FE, then \"Name=\", a space and a name)."
            : " Those bytes change how the scan reads the bytes after them, so that it no longer "
              "meets that meta text as the image holds it.";
  std::uint64_t at = 0;
  if (!DifferenceAt(image, version, ranges, text, at)) return "";
  // The last gametype whose blocks hold the byte: its pieces come after those of any before.
  for (auto gametype = put_back.rbegin(); gametype != put_back.rend(); ++gametype) {
    const std::uint64_t area_start = gametype->meta_start - meta_section_block_num * bytes_per_block;
    if (at < gametype->meta_start || at >= area_start + area_length) continue;
    const std::uint64_t k = (at - area_start) / bytes_per_block - meta_section_block_num;
    const std::uint64_t block_start = area_start + (k + meta_section_block_num) * bytes_per_block;
    const std::uint64_t in_file = at - block_start;
    std::string cause = " It comes from the gametype's " + std::string(ordinals[k]) + " file \"" +
                        ShownText(gametype->paths[k]) + "\", ";
    if (k == 0 && in_file >= gametype->sizes[0]) {
      return cause + "just after its end, where the end byte 0xFF that slotwrite puts after the "
                     "text meets the image's bytes that follow." +
             why +
             " Make the text end elsewhere: add a character at its end, or take one away, then "
             "save it again.";
    }
    if (k == 0) {
      return cause + PlaceInFirstFile(version, block_start, in_file) + "." + why +
             " Change the text there, then save the file again.";
    }
    return cause + "at its byte " + std::to_string(in_file) + " (counted from 0)." + why +
           " Change that byte, or put the file back as slotread wrote it.";
  }
  return "";
}

}  // namespace

ListingVerdict JudgeNewVersion(std::istream& image, std::uint64_t image_size,
                               const std::vector<Piece>& pieces,
                               const std::vector<PutBack>& put_back) {
  ListingVerdict verdict;
  ScanSide old_side;
  old_side.bytes = BytesOf(image, image_size, nullptr);
  const std::vector<ChangedRange> ranges = ChangedRanges(old_side.bytes, put_back);
  ScanSide new_side;
  new_side.bytes = BytesOf(image, image_size, &pieces);
  std::size_t next_range = 0;
  while (!(old_side.ended && new_side.ended)) {
    if (!old_side.ended && !new_side.ended && old_side.at == new_side.at) {
      // One state: the two go on alike until a step reads a byte that the pieces change.
      while (next_range < ranges.size() && ranges[next_range].end <= old_side.at) ++next_range;
      if (next_range == ranges.size()) break;
      // The image's scan begins a step there, and up to there reads no changed byte.
      if (ranges[next_range].judged_from > old_side.at) {
        old_side.at = new_side.at = ranges[next_range].judged_from;
      }
      Step(old_side);
      Step(new_side);
    } else if (new_side.ended || (!old_side.ended && old_side.at < new_side.at)) {
      Step(old_side);
    } else {
      Step(new_side);
    }
    if (Differ(old_side, new_side, put_back, verdict)) break;
  }
  image.clear();
  return verdict;
}

void RefuseChangedListing(std::istream& image, std::uint64_t image_size,
                          const std::vector<Piece>& pieces, const std::vector<PutBack>& put_back) {
  const ListingVerdict verdict = JudgeNewVersion(image, image_size, pieces, put_back);
  if (verdict.change == ListingChange::none) return;
  const std::uint64_t image_start = ImageStart(image_size);
  const PutBack* own = nullptr;
  for (const PutBack& gametype : put_back) {
    if (verdict.change != ListingChange::added && gametype.meta_start == verdict.in_image.offset) {
      own = &gametype;
    }
  }
  const MetaTextMet& text =
      verdict.change == ListingChange::added ? verdict.in_new_version : verdict.in_image;
  const std::string place = GametypePlace(text.offset, image_start);
  std::string message;
  switch (verdict.change) {
    case ListingChange::added:
      message = "The new version would hold a meta text named \"" + ShownText(text.name) +
                "\" at " + PlaceText(text.offset, image_start) +
                " that the image doesn't have: slotlist would list it as a gametype, and slotread "
                "and slotwrite could take it for one.";
      break;
    case ListingChange::lost:
      message = own != nullptr
                    ? "slotread would not find the gametype \"" + ShownText(own->new_name) +
                          "\" at " + place + " of the new version, where the folder \"" +
                          ShownText(own->name) +
                          "\" puts it back: the scan would not meet its meta text there."
                    : "The new version would lose the gametype \"" + ShownText(text.name) +
                          "\" at " + place +
                          ": the scan would no longer meet its meta text there, so slotread and "
                          "slotwrite could not take it out or put it back by its name.";
      break;
    case ListingChange::renamed:
      message = own != nullptr
                    ? "slotread would find the gametype put back from the folder \"" +
                          ShownText(own->name) + "\" at " + place + " by the name \"" +
                          ShownText(verdict.in_new_version.name) + "\", not by \"" +
                          ShownText(own->new_name) + "\", the name that its first file gives it."
                    : "The new version would give the gametype \"" + ShownText(text.name) +
                          "\" at " + place + " the name \"" +
                          ShownText(verdict.in_new_version.name) +
                          "\": slotread and slotwrite could no longer take it out or put it back "
                          "by its own.";
      break;
    case ListingChange::none:
      break;
  }
  VersionBytes old_bytes = BytesOf(image, image_size, nullptr);
  VersionBytes new_bytes = BytesOf(image, image_size, &pieces);
  message += CauseText(old_bytes, new_bytes, ChangedRanges(old_bytes, put_back), put_back,
                       text.offset, verdict.change == ListingChange::added);
  Error(message + " Nothing was written.");
}

namespace {

// Whether a meta text named `name` begins before `before`, and where the first one does, but
// for those at `replaced`: the scan of FindGametype from the image's start, made again. It
// costs a scan of the image up to there (0.5 s more on 1 GiB of 16 million distinct names),
// and is made only for a rename to a name that the memory, once full, could not hold.
bool FindMetaTextBefore(std::istream& image, const std::string& name, std::uint64_t before,
                        const std::vector<std::uint64_t>& replaced, std::uint64_t& found) {
  image.clear();
  image.seekg(0);
  StartProgress("Scanning the image for \"" + ShownText(name) + "\"", FileSize(image));
  ImageScan scan = StartScan(image);
  bool held = false;
  for (std::string text_name; ScanToName(scan, text_name) && ScanPosition(scan) < before;
       text_name.clear()) {
    if (text_name == name &&
        std::find(replaced.begin(), replaced.end(), ScanPosition(scan)) == replaced.end()) {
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

[[noreturn]] void RefuseRenameTo(const PutBack& gametype, std::uint64_t holder,
                                 std::uint64_t image_size) {
  const std::uint64_t image_start = ImageStart(image_size);
  std::string held_by;
  if (WhereAreaLies(holder, image_size) == AreaPlace::before_image) {
    held_by = "an earlier meta text has, at " + PlaceText(holder, image_start) +
              " (its four blocks would begin before the image does)";
  } else if (holder < gametype.meta_start) {
    held_by = "the earlier gametype at " + PlaceText(holder - bytes_per_block, image_start) + " has";
  } else {
    held_by =
        "the gametype at " + PlaceText(holder - bytes_per_block, image_start) + ", after it, has";
  }
  const std::string finds =
      holder < gametype.meta_start
          ? "so they would find that one by it and not this one."
          : "so they would find this one by it, and that one could no longer be taken out or put "
            "back.";
  Error("The gametype's first file \"" + ShownText(gametype.paths[0]) +
        "\" renames the gametype to \"" + ShownText(gametype.new_name) + "\", which " + held_by +
        ": slotread and slotwrite take the first gametype of a name, " + finds +
        " Pick another name for the file's first line. Nothing was written.");
}

}  // namespace

void RefuseRenamesToOtherNames(std::istream& image, std::uint64_t image_size,
                               const NameMemory& earlier, const std::vector<PutBack>& put_back) {
  std::vector<const PutBack*> renamed;
  std::vector<std::uint64_t> replaced;
  std::uint64_t last = 0;
  for (const PutBack& gametype : put_back) {
    replaced.push_back(gametype.meta_start);
    last = std::max(last, gametype.meta_start);
    if (gametype.new_name != gametype.name) renamed.push_back(&gametype);
  }
  // A gametype that keeps its name is the first of it: FindGametypes found it so.
  if (renamed.empty()) return;
  for (const PutBack* gametype : renamed) {
    std::uint64_t holder = 0;
    bool held = PlaceOfName(earlier, gametype->new_name, holder);
    if (!held && earlier.full) {
      held = FindMetaTextBefore(image, gametype->new_name, last, replaced, holder);
    }
    if (held) RefuseRenameTo(*gametype, holder, image_size);
  }
  // The names after the last gametype put back: a scan of its own, where a copy of the image
  // beside it reads the same bytes.
  std::unordered_set<std::string> new_names;
  for (const PutBack* gametype : renamed) new_names.insert(gametype->new_name);
  image.clear();
  image.seekg(static_cast<std::streamoff>(last + 1));
  StartProgress("Scanning the rest of the image for the new names", image_size - (last + 1));
  ImageScan scan = StartScan(image);
  for (std::string name; ScanToName(scan, name); name.clear()) {
    if (new_names.count(name) != 0) {
      for (const PutBack* gametype : renamed) {
        if (gametype->new_name == name) RefuseRenameTo(*gametype, ScanPosition(scan), image_size);
      }
    }
    StepScan(scan);
  }
  EndProgress();
  // An image cut short while it was scanned ends the scan early: its names would not be all.
  RefuseChangedSize(image, image_size, Makes::result);
  image.clear();
}
