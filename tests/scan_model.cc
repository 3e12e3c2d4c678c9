#include "tests/scan_model.h"

#include "core/layout.h"
#include "core/meta_text.h"

void ModelGoToName(std::istream& image, std::string& name) {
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
    // "Name=" by the low bytes, with no name after it: back onto the mark, then one byte on.
    if (candidate[0] == 'N' && candidate[2] == 'a' && candidate[4] == 'm' && candidate[6] == 'e' &&
        candidate[8] == '=') {
      image.seekg(-static_cast<std::streamoff>(candidate_length + 1), std::ios::cur);
    }
  }
}

bool operator==(const Find& a, const Find& b) { return a.offset == b.offset && a.name == b.name; }

std::ostream& operator<<(std::ostream& out, const Find& find) {
  out << find.offset << ":\"";
  for (const char c : find.name) {
    const unsigned byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out << c;
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out << "\\x" << digits[byte >> 4] << digits[byte & 15];
    }
  }
  return out << '"';
}

std::vector<Find> ModelFinds(std::istream& image) {
  std::vector<Find> finds;
  for (;;) {
    std::string name;
    ModelGoToName(image, name);
    if (image.fail()) return finds;
    finds.push_back({static_cast<std::uint64_t>(std::streamoff(image.tellg())), name});
    image.seekg(1, std::ios::cur);
  }
}

std::vector<Find> ScanFinds(std::istream& image, std::uint64_t block_length,
                            std::uint64_t window_length, ScanSpread spread) {
  std::vector<Find> finds;
  ImageScan scan = StartScan(image, block_length, window_length, spread);
  for (std::string name; ScanToName(scan, name); name.clear()) {
    finds.push_back({ScanPosition(scan), name});
    StepScan(scan);
  }
  return finds;
}
