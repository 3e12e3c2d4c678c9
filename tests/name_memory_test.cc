#include "core/name_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const Recall earlier = Recall::earlier;
const Recall remembered = Recall::remembered;
const Recall no_room = Recall::no_room;

TEST(RecallName, RemembersEachNameOnceUntilTheMemoryIsFull) {
  struct Row {
    const char* what;
    std::uint64_t slots;
    std::uint64_t bytes;
    std::vector<std::pair<std::string, Recall>> steps;
  };
  const Row rows[] = {
      {"names are told apart by every byte",
       64,
       1000,
       {{"a", remembered},
        {"b", remembered},
        {"a", earlier},
        {"A", remembered},
        {"", remembered},
        {"", earlier},
        {std::string("a\0b", 3), remembered},
        {std::string("a\0c", 3), remembered},
        {"a", earlier},
        {std::string("a\0b", 3), earlier}}},
      {"three quarters of the slots at most",
       4,
       1000,
       {{"x", remembered},
        {"y", remembered},
        {"z", remembered},
        {"w", no_room},
        {"x", earlier},
        {"z", earlier},
        {"w", no_room}}},
      {"the bytes, a length byte for each name",
       64,
       10,
       {{"abcd", remembered}, {"efgh", remembered}, {"", no_room}, {"efgh", earlier}}},
      {"once full, no name is remembered, though it would fit",
       64,
       11,
       {{"abcdefgh", remembered}, {"xyz", no_room}, {"", no_room}, {"abcdefgh", earlier}}},
      {"a name's length fits in its one byte", 64, 1000, {{std::string(256, 'n'), no_room}}},
      {"the longest name",
       64,
       1000,
       {{std::string(255, 'n'), remembered}, {std::string(255, 'n'), earlier}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NameMemory memory = StartNameMemory(row.slots, row.bytes);
    for (std::size_t k = 0; k < row.steps.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k));
      EXPECT_EQ(row.steps[k].second, RecallName(memory, row.steps[k].first));
    }
  }
}

// Names collide in a table three quarters full, and move when it doubles; each must still be
// found, and none taken for another.
TEST(RecallName, FindsEveryNameAmongCollisionsAndAfterTheTableDoubles) {
  for (const std::uint64_t slots : {64, 1024, 8192}) {
    SCOPED_TRACE(std::to_string(slots) + " slots at most");
    NameMemory memory = StartNameMemory(slots, 100000);
    const std::uint64_t most = slots / 4 * 3;
    for (std::uint64_t k = 0; k < most; ++k) {
      ASSERT_EQ(remembered, RecallName(memory, "n" + std::to_string(k))) << k;
    }
    EXPECT_EQ(no_room, RecallName(memory, "n" + std::to_string(most)));
    for (std::uint64_t k = 0; k < most; ++k) {
      ASSERT_EQ(earlier, RecallName(memory, "n" + std::to_string(k))) << k;
    }
    EXPECT_EQ(slots, memory.slot_count);
  }
}

}  // namespace
