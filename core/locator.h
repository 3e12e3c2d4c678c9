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

// Where the area of a meta text that begins at image offset `meta_start` lies in an image
// of `image_size` bytes: whole inside it, or cut by its start or by its end.
enum class AreaPlace { whole, before_image, past_end };
AreaPlace WhereAreaLies(std::uint64_t meta_start, std::uint64_t image_size);

#endif  // CORE_LOCATOR_H_
