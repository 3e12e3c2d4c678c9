// What slotwrite's new version of an image holds, judged before it takes its name as the
// scan of slotlist, slotread and slotwrite would meet it there: the gametypes put back found
// at their own places by the names that their first files give them, every other one as the
// image holds it, and no gametype that the image does not list.
#ifndef CORE_NEW_VERSION_H_
#define CORE_NEW_VERSION_H_

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "core/name_memory.h"

// Bytes that the new version holds in place of the image's own.
struct Piece {
  std::uint64_t offset;
  const char* bytes;
  std::uint64_t length;
};

// A gametype that the new version puts back. Its pieces change bytes of its blocks 1 to 3
// alone: its names section is the image's.
struct PutBack {
  // Image offset of its meta text, the same in the new version.
  std::uint64_t meta_start = 0;
  // A place at least a candidate's reach before `meta_start` where the image's scan began a
  // step (FindGametypes): up to there the new version's scan is the image's.
  std::uint64_t judged_from = 0;
  std::string name;      // as the image names it
  std::string new_name;  // as its first file names it
  std::array<std::string, 3> paths;  // its three files, first to third
  std::array<std::uint64_t, 3> sizes;
};

// A meta text that a scan meets: the offset of its mark and the name it carries.
struct MetaTextMet {
  std::uint64_t offset = 0;
  std::string name;
};

enum class ListingChange {
  none,
  lost,     // a meta text of the image that the new version's scan does not meet
  renamed,  // met at its place, by another name than it should have
  added,    // met in the new version, not in the image
};
struct ListingVerdict {
  ListingChange change = ListingChange::none;
  MetaTextMet in_image;        // lost and renamed
  MetaTextMet in_new_version;  // renamed and added
};

// Scans the image and the new version (the image with `pieces` over it, in their order) side
// by side, from the last place at or after each gametype's `judged_from` where the scan must
// begin a step whatever came before, a candidate's reach or more before its meta text, on
// until the two scans stand at one place past the blocks that it changes, from where they read the same bytes alike to the end; the
// first difference in what they meet, where each gametype put back must be met at its
// `meta_start` by its `new_name`. Ends the program through Error where the image can't be
// read or has changed its size since it was `image_size` bytes.
ListingVerdict JudgeNewVersion(std::istream& image, std::uint64_t image_size,
                               const std::vector<Piece>& pieces,
                               const std::vector<PutBack>& put_back);
// Ends the program through Error where JudgeNewVersion finds a difference: the message names
// the gametype, the file whose bytes make it and where in that file, and what to do.
void RefuseChangedListing(std::istream& image, std::uint64_t image_size,
                          const std::vector<Piece>& pieces, const std::vector<PutBack>& put_back);

// Ends the program through Error where a gametype put back takes the name of any other
// gametype of the image, before or after it: slotread and slotwrite take the first of a
// name. `earlier` holds the names that FindGametypes met up to the last gametype found, with
// their places, but for those put back; a name that it could not hold once full is looked for
// by a scan of its own up to there. Only a rename scans the image past the last gametype put
// back, to its end. Meta texts of the gametypes put back are judged by their new names.
void RefuseRenamesToOtherNames(std::istream& image, std::uint64_t image_size,
                               const NameMemory& earlier, const std::vector<PutBack>& put_back);

#endif  // CORE_NEW_VERSION_H_
