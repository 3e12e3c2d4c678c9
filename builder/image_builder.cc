/*
 * Builds synthetic storage images in memory as byte strings and moves such strings to and from
 * disk. Text and filler generators feed a block step that fixes every piece to one block, and four
 * such blocks make a gametype area. Whole images are then plain concatenations, so a piece's
 * position follows from the sizes before it. Filler depends only on length and seed, so equal
 * arguments give equal bytes.
 */
#include "builder/image_builder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/layout.h"

// Widens each char with a zero high byte, which is correct UTF-16 for ASCII; multi-byte UTF-8
// would come out as separate wrong characters.
std::string Utf16Le(const std::string& text) {
  std::string units;
  for (char c : text) {
    units += c;
    units += '\0';
  }
  return units;
}

// The leading FF FE is the UTF-16 little-endian byte order mark. Name "Ab" with no further lines
// takes 2 + 2 * (6 + 2 + 2) = 22 bytes.
std::string MetaText(const std::string& name, const std::string& more_lines) {
  return "\xFF\xFE" + Utf16Le("Name= " + name + "\r\n" + more_lines);
}

// Longer content is cut without notice, and empty content gives a block of pure fill.
std::string Block(const std::string& content, char fill) {
  std::string block = content.substr(0, bytes_per_block);
  block.resize(bytes_per_block, fill);
  return block;
}

std::string NamesSection(const std::array<std::string, 3>& names) {
  // Zeros around the names: a run of 0xFF before the meta text's mark could pair its
  // first byte away, and the gametype would not be found.
  std::string section(bytes_per_block, '\0');
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Overwrites as many bytes as it inserts, so the section keeps its size while each name plus
    // its 0xFF end fits. A name longer than the spacing would be partly overwritten by the next.
    section.replace(names_padding_bytes_before + k * names_padding_bytes_between,
                    names[k].size() + 1, names[k] + '\xFF');
  }
  return section;
}

std::string GametypeArea(const std::array<std::string, 3>& names, const std::string& meta_text,
                         const std::string& gametype_section, const std::string& image_section) {
  return NamesSection(names) + Block(meta_text) + Block(gametype_section) + Block(image_section);
}

std::string DataBytes(std::uint64_t length, unsigned seed) {
  std::string bytes(length, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short periods. The
    // remainder turns 255 into 0.
    byte = static_cast<char>((state >> 24) % 0xFF);  // never 0xFF
  }
  return bytes;
}

std::string RandomBytes(std::uint64_t length, unsigned seed) {
  std::string bytes(length, '\0');
  // xorshift64*: fast, and every byte value comes alike.
  std::uint64_t state = 0x9E3779B97F4A7C15u * (seed + 1u);
  for (std::uint64_t at = 0; at < length; at += 8) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const std::uint64_t word = state * 0x2545F4914F6CDD1Du;
    // The second bound trims the last word: length 10 takes 8 bytes from the first and 2 from the
    // second.
    for (std::uint64_t k = 0; k < 8 && at + k < length; ++k) {
      bytes[at + k] = static_cast<char>(word >> (8 * k));
    }
  }
  return bytes;
}

// Each entry must match a comparison in PatternBytes exactly, or it yields an empty string.
const char* const content_patterns[9] = {"random",      "erased-data", "erased",   "zeros", "FF 00",
                                         "FF 00 00 00", "FF FE",       "FF FF FE", "Name="};

std::string PatternBytes(const std::string& pattern, std::uint64_t length, unsigned seed) {
  // Overshoots by less than one unit, then cuts, so the last unit may be partial. The unit must
  // not be empty, or the loop would not end.
  auto repeated = [length](const std::string& unit) {
    std::string bytes;
    bytes.reserve(length + unit.size());
    while (bytes.size() < length) bytes += unit;
    bytes.resize(length);
    return bytes;
  };
  if (pattern == "random") return RandomBytes(length, seed);
  if (pattern == "erased-data") {
    // Divides first, so length 1005 gives 400 erased bytes, not 402.
    const std::uint64_t erased = length / 10 * 4;
    std::string bytes = std::string(erased, '\xFF') + RandomBytes(length - erased, seed);
    const std::string decoy = MetaText("Decoy " + std::to_string(seed % 5000));
    // The decoy sits 4096 bytes into the random part and is left out when it would not fit, so the
    // length stays exact.
    if (erased + 4096 + decoy.size() <= length) bytes.replace(erased + 4096, decoy.size(), decoy);
    return bytes;
  }
  if (pattern == "erased") return std::string(length, '\xFF');
  if (pattern == "zeros") return std::string(length, '\0');
  // The explicit count keeps the zero byte, where a plain literal would end.
  if (pattern == "FF 00") return repeated(std::string("\xFF\0", 2));
  if (pattern == "FF 00 00 00") return repeated(std::string("\xFF\0\0\0", 4));
  if (pattern == "FF FE") return repeated("\xFF\xFE");
  if (pattern == "FF FF FE") return repeated("\xFF\xFF\xFE");
  if (pattern == "Name=") {
    // Mark aside, the unit is candidate_length / 2 characters with no line end; candidate_length
    // must be at least 10, or the subtraction wraps.
    return repeated("\xFF\xFE" + Utf16Le("Name=" + std::string(candidate_length / 2 - 5, 'x')));
  }
  return std::string();
}

std::string SampleArea(const std::string& name, unsigned seed) {
  return GametypeArea({"meta.txt", "data.bin", "image.bin"},
                      MetaText(name, "Description=Gametype " + std::to_string(seed) + "\r\n"),
                      DataBytes(gametype_section_length, seed),
                      DataBytes(image_section_length, seed + 1000));
}

namespace {

std::string SampleGametype(const std::string& name, const std::string& description, unsigned seed) {
  const std::string meta_lines =
      "Description=" + description + "\r\nAuthor=Sample\r\nVersion=1\r\nPlayers=2-16\r\n";
  return GametypeArea({"meta.txt", "data.bin", "image.bin"}, MetaText(name, meta_lines),
                      DataBytes(gametype_section_length, seed),
                      DataBytes(image_section_length, seed + 1));
}

}  // namespace

// Nineteen blocks in all, with the gametypes starting at blocks 3, 8 and 13. Each gametype also
// uses seed + 1, so seeds ten apart keep all filler distinct.
std::string SampleImage() {
  const std::string erased = Block("");
  return erased + erased + Block(DataBytes(bytes_per_block, 1)) +
         SampleGametype("Tide Run", "Reach the far shore before the water turns", 10) + erased +
         SampleGametype("Lantern Keep", "Carry the lamp and keep it lit", 20) +
         Block(DataBytes(bytes_per_block, 2)) +
         SampleGametype("Copper Crown", "Wear the crown the longest", 30) + erased + erased;
}

std::string SampleWhxHeader() {
  std::string header = "WHX sample backup header, made up for practice; nothing reads it.";
  header.resize(whx_header_size, '\0');
  // Stores the low byte of each offset, so 128 gives 0x80 and 256 starts again at 0.
  for (std::uint64_t at = 128; at < whx_header_size; ++at) header[at] = static_cast<char>(at);
  return header;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool WriteSparseFile(const std::string& path, std::uint64_t size, std::uint64_t at,
                     const std::string& bytes) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  std::error_code error;
  // Resizing needs an existing file, hence the creation above; the added range reads as zeros.
  std::filesystem::resize_file(path, size, error);
  if (error) return false;
  // Opening for both reading and writing keeps the size just set; out alone would truncate the
  // file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first brings buffered write errors into the result, and a failed open also ends as
  // false.
  return static_cast<bool>(file.flush());
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}
