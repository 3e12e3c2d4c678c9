// Finding a gametype in the raw binary image by the name in its meta text, and reading it.
#ifndef CORE_LOCATOR_H_
#define CORE_LOCATOR_H_

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "core/input.h"
#include "core/name_memory.h"

// Warns on console output when the image is not a whole number of blocks; the read
// position is left where it was.
void CheckBlockCount(std::istream& image);
// A new area buffer of area_length bytes; ends the program through Error if there is no
// memory for it.
std::unique_ptr<char[]> NewAreaBuffer();
// Area start of the first meta text named `wanted`, which is also where the read position
// is left. Ends the program through Error when no meta text has that name or its area
// does not lie whole inside the image. Each name met before it is remembered in `earlier`,
// where one is given, with the image offset of its first meta text, until it is full.
std::uint64_t FindGametype(std::istream& image, const std::string& wanted,
                           NameMemory* earlier = nullptr);
// The area starts of the first meta texts named `wanted` (distinct names), in their order,
// found by one scan from the read position that stops once each is found; the stream is
// left good. Ends the program through Error as FindGametype does, naming every name not
// found. Each name met before the last find is remembered in `earlier`, as by FindGametype,
// but for the meta texts found: those the new version replaces. Where `judged_from` is
// given, it gets for each name a place where the scan began a step, at least a candidate's
// reach (mark_length + candidate_length bytes) before the text found: the last meta text met
// that far before it, or where the scan began.
std::vector<std::uint64_t> FindGametypes(std::istream& image,
                                         const std::vector<std::string>& wanted,
                                         NameMemory* earlier = nullptr,
                                         std::vector<std::uint64_t>* judged_from = nullptr);
// The memory that slotwrite remembers the names before the gametype in, with their places:
// 1 MiB of slots at most, three quarters of them used, and 4 MiB of bytes, 8 of them for each
// name's place. It holds 119,837 names of 26 bytes, the longest that the scan gives, and
// 196,608 of 12 bytes or fewer. slotwrite's peak memory was 8.3 MiB with it full of names of
// 26 bytes, and 7.2 MiB on 1,100,000 names of 7 bytes, against 3.0 MiB without it.
inline constexpr std::uint64_t earlier_name_slot_count = std::uint64_t{1} << 18;
inline constexpr std::uint64_t earlier_name_byte_count = 4 * 1024 * 1024;
// Reads the area from the read position, block by block through `transfer`
// (bytes_per_block bytes), into `area`; leaves the read position at the area start.
// Ends the program through Error if the image holds fewer bytes: where its size is no longer
// `image_size`, as measured at the start, by the message of a changed size for what the run
// `makes` (the scan found the area whole, so the image was cut meanwhile).
void ReadGametypeArea(std::istream& image, char* area, char* transfer, std::uint64_t image_size,
                      Makes makes);
// The three file names in the names section, first to third; ends the program through
// Error unless they name three different files in the gametype folder (core/names.h).
std::array<std::string, 3> ReadFileNames(const char* area);
// The three file names that a names section gives, first to third, whatever they are.
std::array<std::string, 3> FileNamesIn(const char* names_section);
// Whether a file name, taken alone, names a file inside the gametype folder on this
// system (the rules of core/names.h).
bool IsUsableFileName(const std::string& name);

// Where the area of a meta text that begins at image offset `meta_start` lies in an image
// of `image_size` bytes: whole inside it, or cut by its start or by its end.
enum class AreaPlace { whole, before_image, past_end };
AreaPlace WhereAreaLies(std::uint64_t meta_start, std::uint64_t image_size);
// The message that refuses the gametype `name` for an area that lies so, not whole.
std::string AreaNotWholeMessage(const std::string& name, AreaPlace place);

// Where the image begins in a file of `file_size` bytes. A file of whole blocks and a WHX
// header is the disk's backup, which slotread and slotwrite take as it is: its places are
// told in the image inside it, so that they are the blocks of the device, as a listing of
// the image taken out of it tells them.
std::uint64_t ImageStart(std::uint64_t file_size);
// "block N" of the image that begins at `image_start`, or for an offset off its block
// boundaries "byte X, in block N"; an offset before the image, in a backup's header, is
// told as such.
std::string PlaceText(std::uint64_t file_offset, std::uint64_t image_start);

#endif  // CORE_LOCATOR_H_
