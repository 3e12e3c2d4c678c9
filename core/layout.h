// Layout of a gametype in the raw binary image, and of the WHX backup around the image.
//
// A raw binary image is the console's storage device as a run of blocks. One gametype takes
// four consecutive blocks, its area: the names section, the meta section (a UTF-16LE text
// with its byte-order mark), the gametype section and the image section. Offsets below are
// in bytes; every number is 64-bit so that whole-disk images of 4 GiB and more are addressed
// without wrapping.
#ifndef CORE_LAYOUT_H_
#define CORE_LAYOUT_H_

#include <cstdint>

// Blocks in one gametype area.
inline constexpr std::uint64_t gametype_block_length = 4;
// Bytes in one block of the device.
inline constexpr std::uint64_t bytes_per_block = 16384;
// Block of the area that holds the meta text.
inline constexpr std::uint64_t meta_section_block_num = 1;
// The meta text has no fixed length: MetaSectionLength measures it.
inline constexpr std::uint64_t meta_section_length = 0;
// Block of the area that holds the gametype data.
inline constexpr std::uint64_t gametype_section_block_num = 2;
// Bytes of the gametype section that belong to the gametype; the rest is never looked at.
inline constexpr std::uint64_t gametype_section_length = 324;
// Block of the area that holds the image data.
inline constexpr std::uint64_t image_section_block_num = 3;
// Bytes of the image section that belong to the gametype.
inline constexpr std::uint64_t image_section_length = 4096;
// Block of the area that holds the three file names.
inline constexpr std::uint64_t names_section_block_num = 0;
// Offset of the first file name within the names section; the two bytes before it are unused.
inline constexpr std::uint64_t names_padding_bytes_before = 2;
// Distance from the start of one file name to the start of the next.
inline constexpr std::uint64_t names_padding_bytes_between = 64;

// Bytes in one gametype area, and so in the area buffer.
inline constexpr std::uint64_t area_length = gametype_block_length * bytes_per_block;

// The meta text opens with the UTF-16LE byte-order mark FF FE, then "Name=" as five code
// units; a candidate is judged on its first 32 code units (64 bytes) after the mark.
inline constexpr unsigned char mark_first_byte = 0xFF;
inline constexpr unsigned char mark_second_byte = 0xFE;
inline constexpr std::uint64_t mark_length = 2;
inline constexpr std::uint64_t candidate_length = 64;
// Every name, and the meta text, ends at the first byte of this value.
inline constexpr unsigned char end_byte = 0xFF;

// Size of the WHX backup's header, which comes before the raw binary image in the backup.
inline constexpr std::uint64_t whx_header_size = 379;

#endif  // CORE_LAYOUT_H_
