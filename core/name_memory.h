// Names remembered once each, in a bounded amount of memory, for slotlist's note on a gametype
// whose name an earlier one has and for slotwrite's refusal of a rename to such a name, with
// the place of each one's first meta text: a whole disk can hold millions of meta texts of
// distinct names.
#ifndef CORE_NAME_MEMORY_H_
#define CORE_NAME_MEMORY_H_

#include <cstdint>
#include <memory>
#include <string>

// A table of slots, doubled as names come up to its largest size, and the names' bytes, taken
// from the heap once: the system gives their pages as they are first written.
struct NameMemory {
  std::uint64_t slot_count = 0;
  std::uint64_t largest_slot_count = 0;
  // Where each name lies in `bytes`, plus one; 0 in an empty slot.
  std::unique_ptr<std::uint32_t[]> slots;
  std::uint64_t byte_count = 0;
  // Each name as its length in one byte, then its bytes, then its place where places are
  // kept (`place_length` bytes, 0 or 8).
  std::unique_ptr<char[]> bytes;
  std::uint64_t place_length = 0;
  std::uint64_t bytes_used = 0;
  std::uint64_t names = 0;
  // A name found no room: no more are remembered from then on.
  bool full = false;
};

// The memory that slotlist remembers names in: up to 2 MiB of slots, of which three quarters
// are used, and 6 MiB of bytes; 8 MiB in all, and 1 MiB more while the table doubles to its
// largest. That holds 233,016 names of 26 bytes, the longest that the scan gives, and 393,216
// of 15 bytes or fewer. slotlist's peak memory was 10.9 MiB with it full of names of 26 bytes,
// and 7.6 MiB on 1,100,000 names of 7 bytes: well under 16 MiB on any image.
inline constexpr std::uint64_t name_slot_count = std::uint64_t{1} << 19;
inline constexpr std::uint64_t name_byte_count = 6 * 1024 * 1024;

// A memory of up to `largest_slot_count` slots (a power of two) and `byte_count` bytes (less
// than 4 GiB), which keeps a place with each name when `with_places`; ends the program
// through Error if there is no memory for it.
NameMemory StartNameMemory(std::uint64_t largest_slot_count = name_slot_count,
                           std::uint64_t byte_count = name_byte_count, bool with_places = false);

enum class Recall {
  earlier,     // the name was remembered before
  remembered,  // it was not, and now is
  no_room,     // it was not, and there is no room for it (the memory is now full)
};
// Looks the name up and remembers it if it is new and there is room, with `place` where
// places are kept. A name of more than 255 bytes finds no room. Ends the program through
// Error if there is no memory to double the table.
Recall RecallName(NameMemory& memory, const std::string& name, std::uint64_t place = 0);
// The place remembered with the name, which came with it the first time; false when the name
// is not remembered, or places are not kept.
bool PlaceOfName(const NameMemory& memory, const std::string& name, std::uint64_t& place);

#endif  // CORE_NAME_MEMORY_H_
