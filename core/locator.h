// Finding a gametype in the raw binary image by the name in its meta text, and reading it.
#ifndef CORE_LOCATOR_H_
#define CORE_LOCATOR_H_

#include <array>
#include <cstdint>
#include <istream>
#include <string>

// Warns on console output when the image is not a whole number of blocks; the read
// position is left where it was.
void CheckBlockCount(std::istream& image);
// A new area buffer of area_length bytes, to be freed with delete[]; ends the program
// through Error if there is no memory for it.
char* NewAreaBuffer();
// Scans on from the read position for the next meta text and appends its gametype name
// (never empties `name`). After a find the read position is on the text's first byte;
// when the image ends first the stream is left failed and `name` unchanged.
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
// Error when a name could not be used as a file in the gametype folder.
std::array<std::string, 3> ReadFileNames(const char* area);
// Bytes of the meta section up to its first end byte after position 0, at most one block.
std::uint64_t MetaSectionLength(const char* meta_section);

// The name that a 64-byte candidate text after a byte-order mark carries, appended to
// `name`; false, with `name` unchanged, when the candidate is no named meta text.
bool NameInCandidate(const char* candidate, std::string& name);

#endif  // CORE_LOCATOR_H_
