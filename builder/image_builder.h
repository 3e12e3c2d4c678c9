// Builds raw binary images, gametype areas and files in memory from the layout, so that
// every test image is made here and none is kept from elsewhere.
#ifndef BUILDER_IMAGE_BUILDER_H_
#define BUILDER_IMAGE_BUILDER_H_

#include <array>
#include <cstdint>
#include <string>

// Each byte of `text` as the low byte of one UTF-16LE code unit, high byte 0.
std::string Utf16Le(const std::string& text);
// A meta text as a meta section holds it: the mark FF FE, "Name= ", the name, a carriage
// return and line feed, then `more_lines`, all in UTF-16LE.
std::string MetaText(const std::string& name,
                     const std::string& more_lines = "Description=Built for a test\r\n");
// `content` padded with `fill` to one block (content longer than a block is cut).
std::string Block(const std::string& content, char fill = '\xFF');
// A names section of zeros holding the three names at their offsets, each ended by 0xFF.
std::string NamesSection(const std::array<std::string, 3>& names);
// Four blocks: names section, then the meta, gametype and image sections.
std::string GametypeArea(const std::array<std::string, 3>& names, const std::string& meta_text,
                         const std::string& gametype_section, const std::string& image_section);
// A typical gametype area: the given name, file names meta.txt, data.bin and image.bin,
// and section contents that tell the gametypes apart by `seed`.
std::string SampleArea(const std::string& name, unsigned seed);
// Bytes that look like stored data: no pair FF FE anywhere, and no 0xFF at all.
std::string DataBytes(std::uint64_t length, unsigned seed);
// Random bytes, every byte value alike: one in 256 is 0xFF and one pair in 65536 is FF FE.
std::string RandomBytes(std::uint64_t length, unsigned seed);

// The contents that the scan's speed is measured on, worst ones included, by name:
// "random" (RandomBytes), "erased-data" (40% erased, then random bytes with a decoy meta
// text 4 KiB in), "erased" (all 0xFF), "zeros", "FF 00" (repeated), "FF 00 00 00", "FF FE",
// "FF FF FE" (pairs that are no marks, each right after the one before) and "Name=" (marks
// whose candidates open with "Name=" but hold no space, so that each is judged whole).
extern const char* const content_patterns[9];
// `length` bytes of the named pattern; the benchmark builds its images a MiB at a time.
std::string PatternBytes(const std::string& pattern, std::uint64_t length, unsigned seed);

// The sample raw binary image: erased storage, unrelated data and three gametypes,
// "Tide Run", "Lantern Keep" and "Copper Crown", each laid out as a real one is.
std::string SampleImage();
// A WHX header of the sample's own making, whx_header_size bytes; its content means nothing.
std::string SampleWhxHeader();

void WriteWholeFile(const std::string& path, const std::string& bytes);
// A file of `size` bytes, zeros but for `bytes` at offset `at`, made sparse so that images
// of many GiB take no disk space; false if it could not be written.
bool WriteSparseFile(const std::string& path, std::uint64_t size, std::uint64_t at,
                     const std::string& bytes);
std::string ReadWholeFile(const std::string& path);

#endif  // BUILDER_IMAGE_BUILDER_H_
