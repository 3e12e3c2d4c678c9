// The byte-by-byte scan for meta texts, one stream call per byte: the model that the block
// scan of the locator must match on every input.
#ifndef TESTS_SCAN_MODEL_H_
#define TESTS_SCAN_MODEL_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/scan.h"

// GoToName as the plain scan: on from the read position, a byte at a time; after a find
// the read position is on the text's first byte, otherwise the stream has failed.
void ModelGoToName(std::istream& image, std::string& name);

// A meta text met by the search: the offset of its mark and the name it carries.
struct Find {
  std::uint64_t offset;
  std::string name;
};
bool operator==(const Find& a, const Find& b);
std::ostream& operator<<(std::ostream& out, const Find& find);

// Every meta text that FindGametype's search meets from the read position to the end of the
// image, in order: ModelGoToName, then one byte past the mark, again and again.
std::vector<Find> ModelFinds(std::istream& image);
// The same through the locator's block scan, taking in `block_length` bytes at a time: read,
// or where the image is an open regular file and `window_length` is not no_map, through
// windows of that many bytes of a map, where the system can; spread over threads as
// `spread` says, where the image is an open file.
std::vector<Find> ScanFinds(std::istream& image, std::uint64_t block_length,
                            std::uint64_t window_length = no_map,
                            ScanSpread spread = ScanSpreadOfProcess());

#endif  // TESTS_SCAN_MODEL_H_
