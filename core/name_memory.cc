#include "core/name_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/console.h"

namespace {

// The table's size at the start: an image holds a few gametypes, or thousands, and so its
// memory grows with them rather than by 2 MiB at once.
constexpr std::uint64_t first_slot_count = 1024;

// FNV-1a: a few operations a byte, and names that differ in one letter land far apart.
std::uint64_t HashOf(const char* name, std::uint64_t length) {
  std::uint64_t hash = 14695981039346656037u;
  for (std::uint64_t k = 0; k < length; ++k) {
    hash ^= static_cast<unsigned char>(name[k]);
    hash *= 1099511628211u;
  }
  return hash;
}

std::unique_ptr<std::uint32_t[]> NewSlots(std::uint64_t count) {
  std::unique_ptr<std::uint32_t[]> slots(new (std::nothrow) std::uint32_t[count]());
  if (slots == nullptr) Error("Couldn't allocate enough memory.");
  return slots;
}

// The empty slot where a name of that hash goes: linear probing from its own slot on.
std::uint64_t EmptySlotFor(const NameMemory& memory, std::uint64_t hash) {
  std::uint64_t slot = hash & (memory.slot_count - 1);
  while (memory.slots[slot] != 0) slot = (slot + 1) & (memory.slot_count - 1);
  return slot;
}

void DoubleTable(NameMemory& memory) {
  const std::unique_ptr<std::uint32_t[]> old = std::move(memory.slots);
  const std::uint64_t old_count = memory.slot_count;
  memory.slot_count *= 2;
  memory.slots = NewSlots(memory.slot_count);
  for (std::uint64_t k = 0; k < old_count; ++k) {
    if (old[k] == 0) continue;
    const char* const held = memory.bytes.get() + old[k] - 1;
    const std::uint64_t hash = HashOf(held + 1, static_cast<unsigned char>(held[0]));
    memory.slots[EmptySlotFor(memory, hash)] = old[k];
  }
}

// The name's entry in the bytes (its length byte), or nullptr when it is not remembered.
const char* EntryOf(const NameMemory& memory, const std::string& name, std::uint64_t hash) {
  // A quarter of the slots stays empty, so every search ends at one soon.
  for (std::uint64_t slot = hash & (memory.slot_count - 1); memory.slots[slot] != 0;
       slot = (slot + 1) & (memory.slot_count - 1)) {
    const char* const held = memory.bytes.get() + memory.slots[slot] - 1;
    if (static_cast<unsigned char>(held[0]) == name.size() &&
        std::memcmp(held + 1, name.data(), name.size()) == 0) {
      return held;
    }
  }
  return nullptr;
}

}  // namespace

NameMemory StartNameMemory(std::uint64_t largest_slot_count, std::uint64_t byte_count,
                           bool with_places) {
  NameMemory memory;
  memory.place_length = with_places ? sizeof(std::uint64_t) : 0;
  memory.slot_count = std::min(first_slot_count, largest_slot_count);
  memory.largest_slot_count = largest_slot_count;
  memory.slots = NewSlots(memory.slot_count);
  memory.byte_count = byte_count;
  memory.bytes.reset(new (std::nothrow) char[byte_count]);
  if (memory.bytes == nullptr) Error("Couldn't allocate enough memory.");
  return memory;
}

Recall RecallName(NameMemory& memory, const std::string& name, std::uint64_t place) {
  const std::uint64_t hash = HashOf(name.data(), name.size());
  if (EntryOf(memory, name, hash) != nullptr) return Recall::earlier;
  const std::uint64_t length = 1 + name.size() + memory.place_length;
  const bool table_full = (memory.names + 1) * 4 > memory.slot_count * 3;
  if (memory.full || name.size() > 255 || memory.byte_count - memory.bytes_used < length ||
      (table_full && memory.slot_count == memory.largest_slot_count)) {
    memory.full = true;
    return Recall::no_room;
  }
  if (table_full) DoubleTable(memory);
  char* const put = memory.bytes.get() + memory.bytes_used;
  put[0] = static_cast<char>(name.size());
  std::memcpy(put + 1, name.data(), name.size());
  if (memory.place_length != 0) std::memcpy(put + 1 + name.size(), &place, sizeof place);
  memory.slots[EmptySlotFor(memory, hash)] = static_cast<std::uint32_t>(memory.bytes_used + 1);
  memory.bytes_used += length;
  ++memory.names;
  return Recall::remembered;
}

bool PlaceOfName(const NameMemory& memory, const std::string& name, std::uint64_t& place) {
  const char* const held = EntryOf(memory, name, HashOf(name.data(), name.size()));
  if (held == nullptr || memory.place_length == 0) return false;
  std::memcpy(&place, held + 1 + name.size(), sizeof place);
  return true;
}
