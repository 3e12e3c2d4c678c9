/*
 * Exercises a bounded memory of names that answers, for a name given to it, whether it was held
 * earlier, has just been remembered or finds no room. StartNameMemory sets the limits on slots and
 * bytes, and the tests then call RecallName on that one object, so an answer depends on the calls
 * before it. With true as its third argument the memory also keeps a number with each name, which
 * PlaceOfName reads back.
 */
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
    // The steps run in order on one memory, so a row is a history: the second "a" is earlier
    // because the first was remembered.
    std::vector<std::pair<std::string, Recall>> steps;
  };
  // The byte limits are exact. With 10, "abcd" and "efgh" take 5 each, so even the empty name,
  // which costs 1, is refused. With 11, "abcdefgh" takes 9 and "xyz" would need 4; the empty name
  // would fit in the 2 left, but the refusal before it has closed the memory.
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
    // 64 slots give 48 names and 8192 give 6144. A name costs at most 6 bytes here, so the slots
    // run out long before the 100000 bytes do.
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

// slotwrite keeps with each name the place of its first meta text, which a rename to it names.
TEST(PlaceOfName, GivesThePlaceThatCameWithTheNameTheFirstTime) {
  NameMemory memory = StartNameMemory(64, 1000, true);
  EXPECT_EQ(remembered, RecallName(memory, "a", 10));
  EXPECT_EQ(remembered, RecallName(memory, "", 20));
  EXPECT_EQ(earlier, RecallName(memory, "a", 30));
  struct Row {
    std::string name;
    bool held;
    std::uint64_t place;
  };
  const Row rows[] = {{"a", true, 10}, {"", true, 20}, {"b", false, 0}, {"A", false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.name + "\"");
    // Reset for each row, since a row whose name isn't held expects 0 here.
    std::uint64_t place = 0;
    EXPECT_EQ(row.held, PlaceOfName(memory, row.name, place));
    EXPECT_EQ(row.place, place);
  }

  // Each name's place takes 8 bytes of its own: 1 + 2 + 8 for "ab", and no room for "cd".
  NameMemory small = StartNameMemory(64, 21, true);
  // A second name of this length would bring the total to 22, one byte over the limit.
  EXPECT_EQ(remembered, RecallName(small, "ab", 1));
  EXPECT_EQ(no_room, RecallName(small, "cd", 2));
  std::uint64_t place = 0;
  EXPECT_FALSE(PlaceOfName(small, "cd", place));

  // A memory without places tells none.
  NameMemory names_only = StartNameMemory(64, 1000);
  EXPECT_EQ(remembered, RecallName(names_only, "a", 10));
  EXPECT_FALSE(PlaceOfName(names_only, "a", place));
}

// The places move with their names when the table doubles.
TEST(PlaceOfName, KeepsEveryPlaceAfterTheTableDoubles) {
  NameMemory memory = StartNameMemory(8192, 200000, true);
  const std::uint64_t most = 8192 / 4 * 3;
  for (std::uint64_t k = 0; k < most; ++k) {
    // The place differs for each name and is never 0, so a mix-up shows: k = 2 must give back
    // 2007.
    ASSERT_EQ(remembered, RecallName(memory, "n" + std::to_string(k), 1000 * k + 7)) << k;
  }
  EXPECT_EQ(8192u, memory.slot_count);
  for (std::uint64_t k = 0; k < most; ++k) {
    std::uint64_t place = 0;
    ASSERT_TRUE(PlaceOfName(memory, "n" + std::to_string(k), place)) << k;
    ASSERT_EQ(1000 * k + 7, place) << k;
  }
}

}  // namespace
