#include "core/locator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "builder/image_builder.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/meta_text.h"
#include "core/name_memory.h"
#include "core/scan.h"
#include "tests/scan_model.h"
#include "tests/temp_folder.h"

namespace {

// GAMETYPE_SCAN_PATH forces one pair search of the scan (CI runs the scan's tests once for
// each): each such test fails on a name that is no pair search, and skips, saying why, where
// this CPU or build lacks the one named, rather than pass on another one.
struct ForcedPath {
  bool known = true;
  bool runs = true;
  std::string why;
};
ForcedPath CheckForcedPath() {
  ForcedPath path;
  const char* const forced = std::getenv("GAMETYPE_SCAN_PATH");
  if (forced == nullptr || ScanPathName() == std::string(forced)) return path;
  const std::set<std::string> names = {"plain", "sse2", "avx2", "avx512"};
  path.known = names.count(forced) == 1;
  path.runs = false;
  path.why = std::string("GAMETYPE_SCAN_PATH=") + forced +
             (path.known ? ": this CPU or build has no such pair search (the scan would use "
                         : " names no pair search (plain, sse2, avx2, avx512; the scan uses ") +
             ScanPathName() + ")";
  return path;
}
#define SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS()             \
  do {                                                      \
    const ForcedPath forced_path = CheckForcedPath();       \
    if (!forced_path.known) FAIL() << forced_path.why;      \
    if (!forced_path.runs) GTEST_SKIP() << forced_path.why; \
  } while (false)

// Tells once which pair search the tests run on.
class ScanPathEnvironment : public testing::Environment {
 public:
  void SetUp() override { std::cout << "The scan's pair search: " << ScanPathName() << std::endl; }
};
testing::Environment* const scan_path_environment =
    testing::AddGlobalTestEnvironment(new ScanPathEnvironment);

// The first line of a meta text, "Name=" and what follows, as 32 code units at most.
std::string Candidate(const std::string& first_line) { return "\xFF\xFE" + Utf16Le(first_line); }

const std::string filler(100, 'x');

TEST(GoToName, FindsTheNextMetaTextAndItsName) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  struct Row {
    const char* what;
    std::string image;
    std::string found;      // the name appended
    std::int64_t position;  // where the read position is left; -1: the image ended
  };
  std::string high_bytes = Candidate("Name= Ab\r");
  high_bytes[3] = '\x12';   // high byte of 'N'
  high_bytes[15] = '\x01';  // high byte of 'A'
  std::string no_carriage_return = Candidate("Name= abcdefghijklmnopqrstuvwxyz0123456789");
  std::string space_last = Candidate("Name=xxxxxxxxxxxxxxxxxxxxxxxxxx yz");
  std::string high_space = Candidate("Name=ab Cd\r");
  high_space[mark_length + 2 * 5 + 1] = ' ';  // high byte of 'a', right after "Name="
  const Row rows[] = {
      {"only the first space separates", filler + Candidate("Name= Alpha Beta\r\n") + filler,
       "Alpha Beta", 100},
      {"the text before the first space is skipped", Candidate("Name=x Alpha\r") + filler, "Alpha",
       0},
      {"the name stops at the carriage return", Candidate("Name= A\rB C\r") + filler, "A", 0},
      {"the name is cut after 26 characters", no_carriage_return, "abcdefghijklmnopqrstuvwxyz", 0},
      {"a space in the last code unit names the empty name", space_last, "", 0},
      {"an empty name", Candidate("Name= \r") + filler, "", 0},
      {"high bytes are ignored, in Name= too", high_bytes + filler, "Ab", 0},
      {"high and zero low bytes are taken as they are",
       Candidate(std::string("Name= \xE9\0z\r", 10)) + filler, std::string("\xE9\0z", 3), 0},
      {"FF FF FE: the second FF is used up, so FE is no mark",
       "\xFF" + Candidate("Name= A\r") + filler, "", -1},
      {"FF FF FF FE: found at its third byte", "\xFF\xFF" + Candidate("Name= A\r") + filler, "A",
       2},
      {"no Name= line", Candidate("Game= Alpha\r") + filler, "", -1},
      {"Name= wrong in its fourth unit", Candidate("Namx= Alpha\r") + filler, "", -1},
      {"Name= wrong in its fifth unit", Candidate("Name: Alpha\r") + filler, "", -1},
      {"a space as a high byte is no space", high_space + filler, "Cd", 0},
      {"the 64 bytes read after a failed candidate hide a text that starts within them",
       Candidate("Game= Alpha\r") + filler.substr(0, 30) + Candidate("Name= Hidden\r") + filler, "",
       -1},
      {"a text right after the 64 bytes is found",
       Candidate("Game=" + std::string(27, '-')) + Candidate("Name= Next\r") + filler, "Next", 66},
      {"no space in code units 5 to 31 names nothing; the scan goes on after it",
       Candidate("Name=" + std::string(27, '-')) + Candidate("Name= Later\r") + filler, "Later",
       66},
      {"a mark as the last code unit of a Name= text with no space is found",
       Candidate("Name=" + std::string(26, '-')) + Candidate("Name= Inner\r") + filler, "Inner",
       64},
      {"a mark at an odd byte of a Name= text with no space is found",
       Candidate("Name=---") + "x" + Candidate("Name= Odd\r") + filler, "Odd", 19},
      {"the last byte 0xFF of a Name= text with no space pairs with the next mark's 0xFF",
       Candidate("Name=" + std::string(26, '-')) + "x\xFF" + Candidate("Name= Paired\r") + filler,
       "", -1},
      {"a candidate cut short by the end of the image is no meta text",
       filler + Candidate("Name= A\r"), "", -1},
      {"a candidate of exactly 64 bytes at the end of the image is one",
       Candidate("Name= A\r") + std::string(candidate_length - 16, '\0'), "A", 0},
      {"a mark as the image's last two bytes", filler + "\xFF\xFE", "", -1},
      {"an empty image", "", "", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::istringstream image(row.image);
    std::string name = "kept:";
    GoToName(image, name);
    EXPECT_EQ("kept:" + row.found, name);
    if (row.position < 0) {
      EXPECT_TRUE(image.fail());
    } else {
      ASSERT_FALSE(image.fail());
      EXPECT_EQ(row.position, std::streamoff(image.tellg()));
    }
  }
}

TEST(GoToName, ScansOnFromTheReadPosition) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  const std::string text = Candidate("Name= A\r") + filler;
  std::istringstream image(text + text);
  image.seekg(1);
  std::string name;
  GoToName(image, name);
  EXPECT_EQ("A", name);
  EXPECT_EQ(std::streamoff(text.size()), std::streamoff(image.tellg()));
}

// An image of `blocks` blocks with the given areas laid in at the given offsets.
std::string ImageWith(std::uint64_t blocks,
                      std::initializer_list<std::pair<std::uint64_t, std::string>> areas) {
  std::string image = DataBytes(blocks * bytes_per_block, 7);
  for (const auto& area : areas) image.replace(area.first, area.second.size(), area.second);
  return image;
}

TEST(FindGametype, ReturnsTheAreaStartOfTheFirstEqualName) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  const std::string image_bytes = ImageWith(12, {{0, SampleArea("Alpha", 1)},
                                                 {4 * bytes_per_block + 10, SampleArea("Beta", 2)},
                                                 {8 * bytes_per_block, SampleArea("Beta", 3)}});
  struct Row {
    const char* wanted;
    std::uint64_t start;
  };
  const Row rows[] = {{"Alpha", 0}, {"Beta", 4 * bytes_per_block + 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wanted);
    std::istringstream image(image_bytes);
    EXPECT_EQ(row.start, FindGametype(image, row.wanted));
    EXPECT_EQ(std::streamoff(row.start), std::streamoff(image.tellg()));
  }
}

TEST(FindGametype, AfterAFindTheNextScanStartsOneBytePastTheMark) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  // A name whose code units hold FF FE: the text that they begin lies inside the first
  // line of the one found before, and only the next search of FindGametype sees it.
  std::string outer = "\xFF\xFE" + Utf16Le("Name= O") + "\xFF\xFE" + Utf16Le("Name= I\r");
  std::string image_bytes = ImageWith(6, {});
  image_bytes.replace(bytes_per_block, outer.size(), outer);
  std::istringstream image(image_bytes);
  EXPECT_EQ(16u, FindGametype(image, "I"));
}

TEST(FindGametype, AMetaTextInsideANameTextWithNoSpaceComesFirst) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  // The text with no space opens in the names section, its 64 bytes reaching the meta
  // text's mark: at its last code unit, or at an odd byte, so that the meta text's spaces
  // are no low bytes of it.
  const std::string no_space_texts[] = {Candidate("Name=" + std::string(26, '-')),
                                        Candidate("Name=---") + "x"};
  for (const std::string& no_space : no_space_texts) {
    SCOPED_TRACE(no_space.size());
    std::string image_bytes = ImageWith(12, {{2 * bytes_per_block, SampleArea("Marrow Field", 1)},
                                             {7 * bytes_per_block, SampleArea("Marrow Field", 2)}});
    image_bytes.replace(3 * bytes_per_block - no_space.size(), no_space.size(), no_space);
    std::istringstream image(image_bytes);
    EXPECT_EQ(2 * bytes_per_block, FindGametype(image, "Marrow Field"));
  }
}

TEST(FindGametype, EmptyNameMatchesOnlyAnEmptyName) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  std::istringstream image(
      ImageWith(10, {{0, SampleArea("A", 1)}, {5 * bytes_per_block, SampleArea("", 2)}}));
  EXPECT_EQ(5 * bytes_per_block, FindGametype(image, ""));
}

// slotwrite's memory of the names before the gametype: each with its first meta text.
TEST(FindGametype, RemembersTheNamesBeforeItsFindWithTheirFirstMetaTexts) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  const std::string image_bytes = ImageWith(24, {{0, SampleArea("Alpha", 1)},
                                                 {4 * bytes_per_block + 10, SampleArea("Beta", 2)},
                                                 {8 * bytes_per_block, SampleArea("Alpha", 3)},
                                                 {12 * bytes_per_block, SampleArea("Tide Run", 4)},
                                                 {16 * bytes_per_block, SampleArea("Later", 5)}});
  struct Row {
    const char* name;
    bool held;
    std::uint64_t meta_start;
  };
  const Row rows[] = {{"Alpha", true, bytes_per_block},
                      {"Beta", true, 5 * bytes_per_block + 10},
                      {"Tide Run", false, 0},
                      {"Later", false, 0}};
  std::istringstream image(image_bytes);
  NameMemory earlier = StartNameMemory(64, 1000, true);
  EXPECT_EQ(12 * bytes_per_block, FindGametype(image, "Tide Run", &earlier));
  EXPECT_FALSE(earlier.full);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t meta_start = 0;
    EXPECT_EQ(row.held, PlaceOfName(earlier, row.name, meta_start));
    EXPECT_EQ(row.meta_start, meta_start);
  }

  // A memory of one name at most holds the first, and is full at the second.
  std::istringstream again(image_bytes);
  NameMemory small = StartNameMemory(2, 1000, true);
  EXPECT_EQ(16 * bytes_per_block, FindGametype(again, "Later", &small));
  EXPECT_TRUE(small.full);
  std::uint64_t meta_start = 0;
  EXPECT_TRUE(PlaceOfName(small, "Alpha", meta_start));
  EXPECT_FALSE(PlaceOfName(small, "Beta", meta_start));

  // Of several gametypes found, the meta texts are passed over: the new version replaces them,
  // and a later one of the name is the first that it keeps.
  std::istringstream several(image_bytes);
  NameMemory others = StartNameMemory(64, 1000, true);
  EXPECT_EQ((std::vector<std::uint64_t>{12 * bytes_per_block, 0}),
            FindGametypes(several, {"Tide Run", "Alpha"}, &others));
  EXPECT_TRUE(PlaceOfName(others, "Alpha", meta_start));
  EXPECT_EQ(9 * bytes_per_block, meta_start);
  EXPECT_TRUE(PlaceOfName(others, "Beta", meta_start));
  EXPECT_EQ(5 * bytes_per_block + 10, meta_start);
  EXPECT_FALSE(PlaceOfName(others, "Tide Run", meta_start));
}

// Death tests see the messages; std::cin is failed first so the wait in Error returns.
TEST(FindGametypeDeathTest, NotFoundListsTheHeldNamesEscaped) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  const std::string image_bytes = ImageWith(14, {{0, SampleArea("Alpha", 1)},
                                                 {4 * bytes_per_block, SampleArea("Be\tta", 2)},
                                                 {8 * bytes_per_block, SampleArea("Alpha", 3)}});
  EXPECT_EXIT(
      {
        std::cin.setstate(std::ios::failbit);
        std::istringstream image(image_bytes);
        FindGametype(image, "alpha");
      },
      testing::ExitedWithCode(1),
      "^Couldn't find the gametype \"alpha\" in the image. The gametypes in the image are:\n"
      "\"Alpha\"\n\"Be\\\\x09ta\"\n$");
  EXPECT_EXIT(
      {
        std::cin.setstate(std::ios::failbit);
        std::istringstream image(std::string(3 * bytes_per_block, '\xFF'));
        FindGametype(image, "");
      },
      testing::ExitedWithCode(1),
      "^Couldn't find the gametype \"\" in the image. The image holds no gametype.\n$");
}

TEST(FindGametypeDeathTest, NotFoundListsAHundredNamesAtMost) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  std::string image_bytes;
  for (int k = 0; k < 102; ++k)
    image_bytes += Candidate("Name= n" + std::to_string(k) + "\r") + filler;
  EXPECT_EXIT(
      {
        std::cin.setstate(std::ios::failbit);
        std::istringstream image(image_bytes);
        FindGametype(image, "x");
      },
      testing::ExitedWithCode(1), "\n\"n98\"\n\"n99\"\nand others.\n$");
}

TEST(FindGametypeDeathTest, AnAreaOutsideTheImageIsRefused) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  struct Row {
    const char* what;
    std::string image;
    const char* message;
  };
  const std::string before = "would begin before the image does";
  const std::string past = "would run past the end of the image";
  const Row rows[] = {
      {"meta text in the first block",
       ImageWith(2, {{bytes_per_block - 1, Candidate("Name= A\r")}}),
       "would begin before the image does"},
      {"image ends one byte into the last block",
       ImageWith(4, {{0, SampleArea("A", 1)}}).substr(0, 3 * bytes_per_block + 1),
       "would run past the end of the image"},
      {"image one byte short", ImageWith(4, {{0, SampleArea("A", 1)}}).substr(0, area_length - 1),
       "would run past the end of the image"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          std::istringstream image(row.image);
          FindGametype(image, "A");
        },
        testing::ExitedWithCode(1),
        std::string("^The gametype \"A\" doesn't lie whole inside the image: its four blocks ") +
            row.message + ".\n$");
  }
}

TEST(FindGametypes, ReturnsTheAreaStartOfEachFirstEqualNameInTheOrderAsked) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  const std::string image_bytes = ImageWith(20, {{0, SampleArea("Alpha", 1)},
                                                 {4 * bytes_per_block + 10, SampleArea("Beta", 2)},
                                                 {8 * bytes_per_block, SampleArea("Beta", 3)},
                                                 {16 * bytes_per_block, SampleArea("Last", 4)}});
  struct Row {
    std::vector<std::string> wanted;
    std::vector<std::uint64_t> starts;
  };
  const Row rows[] = {
      {{"Alpha", "Beta", "Last"}, {0, 4 * bytes_per_block + 10, 16 * bytes_per_block}},
      {{"Last", "Alpha"}, {16 * bytes_per_block, 0}},
      {{"Beta"}, {4 * bytes_per_block + 10}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wanted.front());
    std::istringstream image(image_bytes);
    EXPECT_EQ(row.starts, FindGametypes(image, row.wanted));
    EXPECT_TRUE(image.good());
  }
  // More names than are compared one by one go through a table, to the same ends.
  std::vector<std::string> many = {"Last", "Beta"};
  for (int k = 0; k < 40; ++k) many.push_back("absent " + std::to_string(k));
  many.push_back("Alpha");
  std::string with_all = image_bytes;
  for (int k = 0; k < 40; ++k) {
    with_all += Candidate("Name= absent " + std::to_string(k) + "\r") + filler;
  }
  with_all += ImageWith(4, {});
  std::istringstream many_image(with_all);
  const std::vector<std::uint64_t> starts = FindGametypes(many_image, many);
  ASSERT_EQ(many.size(), starts.size());
  EXPECT_EQ(16 * bytes_per_block, starts[0]);
  EXPECT_EQ(4 * bytes_per_block + 10, starts[1]);
  EXPECT_EQ(0u, starts.back());
}

// A stream over bytes in memory that tells how far into them it was read.
class ReadReach : public std::stringbuf {
 public:
  explicit ReadReach(const std::string& bytes) : std::stringbuf(bytes, std::ios::in) {}
  std::uint64_t furthest = 0;

 protected:
  std::streamsize xsgetn(char* data, std::streamsize count) override {
    const std::streamsize got = std::stringbuf::xsgetn(data, count);
    furthest = std::max<std::uint64_t>(furthest, static_cast<std::uint64_t>(gptr() - eback()));
    return got;
  }
};

TEST(FindGametypes, StopsOnceTheLastNameIsFound) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  // Far more than a scan's block after the last one wanted, and another of its names.
  const std::uint64_t blocks = 8 * scan_block_length / bytes_per_block;
  const std::string image_bytes =
      ImageWith(blocks, {{4 * bytes_per_block, SampleArea("Beta", 1)},
                         {12 * bytes_per_block, SampleArea("Alpha", 2)},
                         {(blocks - 4) * bytes_per_block, SampleArea("Beta", 3)}});
  ReadReach reach(image_bytes);
  std::istream image(&reach);
  EXPECT_EQ((std::vector<std::uint64_t>{12 * bytes_per_block, 4 * bytes_per_block}),
            FindGametypes(image, {"Alpha", "Beta"}));
  EXPECT_LE(reach.furthest, 13 * bytes_per_block + scan_block_length);
}

TEST(FindGametypesDeathTest, NotFoundNamesEachNameMissing) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  const std::string image_bytes =
      ImageWith(10, {{0, SampleArea("Alpha", 1)}, {4 * bytes_per_block, SampleArea("Beta", 2)}});
  EXPECT_EXIT(
      {
        std::cin.setstate(std::ios::failbit);
        std::istringstream image(image_bytes);
        FindGametypes(image, {"Beta", "x", "Alpha", "y"});
      },
      testing::ExitedWithCode(1),
      "^Couldn't find the gametypes \"x\", \"y\" in the image. The gametypes in the image are:\n"
      "\"Alpha\"\n\"Beta\"\n$");
}

// Random images made of the pieces that the scan must tell apart, in any order, so that
// pairs, runs and texts overlap and meet the block ends and the image's end.
std::string RandomImage(std::mt19937& random) {
  auto below = [&random](unsigned n) {
    return std::uniform_int_distribution<unsigned>(0, n - 1)(random);
  };
  // Texts take random high bytes now and then, 0xFF among them, which can start pairs too.
  auto text = [&](const std::string& first_line) {
    std::string bytes = Candidate(first_line);
    for (std::size_t k = 3; k < bytes.size(); k += 2) {
      if (below(8) == 0) bytes[k] = static_cast<char>(below(3) == 0 ? 0xFF : below(256));
    }
    return bytes;
  };
  const char* const names[] = {"A", "Alpha", "", "A B"};
  const std::string name = names[below(4)];
  std::string image;
  for (unsigned pieces = below(20); pieces > 0; --pieces) {
    switch (below(9)) {
      case 0:
        // Runs longer than four vectors of the widest pair search, now and then.
        image += std::string(1 + below(below(4) == 0 ? (below(4) == 0 ? 1200 : 300) : 6), '\xFF');
        break;
      case 1:
        image += below(2) == 0 ? "\xFF\xFE" : "\xFE";
        break;
      case 2:
        for (unsigned k = 1 + below(40); k > 0; --k)
          image +=
              "\0N \r\xFE\xFF"
              "a="[below(8)];
        break;
      case 3:
        image += text("Name=" + std::string(below(3), 'x') + " " + name + "\r");
        break;
      case 4:
        image += text("Name= " + name + "\r").substr(0, 2 + below(candidate_length));
        break;
      case 5:
        // No space: whole, or cut so that the next piece starts within its 64 bytes.
        image += text("Name=" + std::string(below(2) == 0 ? 27 : below(27), '-'));
        break;
      case 6:
        image += text(below(2) == 0 ? "Nam= A\r" : "Game= A\r");
        break;
      case 7:
        image += text("Name= ") + text("Name= " + name + "\r");
        break;
      case 8:
        image += DataBytes(1 + below(200), below(100));
        break;
    }
  }
  return image;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const char c : bytes) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// GoToName from `start` in `from`, which holds `image_bytes`, against the byte-by-byte scan:
// the name it appends, whether the stream fails, and where it is left.
void ExpectGoToNameAsTheModel(const std::string& image_bytes, std::istream& from,
                              std::uint64_t start) {
  std::istringstream model_from(image_bytes);
  model_from.seekg(static_cast<std::streamoff>(start));
  from.seekg(static_cast<std::streamoff>(start));
  std::string model_name = "kept:";
  std::string name = "kept:";
  ModelGoToName(model_from, model_name);
  GoToName(from, name);
  ASSERT_EQ(model_name, name) << "from " << start << ": " << Hex(image_bytes);
  ASSERT_EQ(model_from.fail(), from.fail());
  if (!from.fail()) {
    EXPECT_EQ(std::streamoff(model_from.tellg()), std::streamoff(from.tellg()));
  }
}

TEST(ImageScan, FindsWhatTheByteByByteScanFinds) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  std::mt19937 random(20240611);
  // Short blocks for the byte-by-byte ends of the pair searches, and blocks about one step
  // (4 vectors and a byte) of each vector width, so that steps, single vectors and the
  // bytes left meet the block ends.
  const std::uint64_t block_lengths[] = {1,
                                         2,
                                         3,
                                         5,
                                         16,
                                         17,
                                         33,
                                         64,
                                         65,
                                         66,
                                         67,
                                         129,
                                         130,
                                         193,
                                         256,
                                         257,
                                         258,
                                         300,
                                         513,
                                         700,
                                         1000,
                                         4096,
                                         scan_block_length};
  for (int round = 0; round < 6000; ++round) {
    // Now and then an image of several, so that long images meet short blocks.
    std::string image_bytes = RandomImage(random);
    if (round % 4 == 0) {
      for (int more = random() % 6; more > 0; --more) image_bytes += RandomImage(random);
    }
    const std::uint64_t block_length = block_lengths[random() % std::size(block_lengths)];
    SCOPED_TRACE("round " + std::to_string(round) + ", blocks of " + std::to_string(block_length));

    std::istringstream model_image(image_bytes);
    std::istringstream image(image_bytes);
    ASSERT_EQ(ModelFinds(model_image), ScanFinds(image, block_length)) << Hex(image_bytes);
    EXPECT_TRUE(image.fail());

    // One scan of GoToName from anywhere, and what it leaves in the stream.
    std::istringstream from(image_bytes);
    ExpectGoToNameAsTheModel(image_bytes, from, random() % (image_bytes.size() + 1));
  }
}

// Every parity of a run of 0xFF before FE, from every distance to the resume point and to
// the vector boundaries, within a block and cut by block ends.
TEST(ImageScan, SettlesEachPairByTheRunBeforeIt) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  const std::string text = "\xFE" + Utf16Le("Name= A\r") + std::string(candidate_length, 'z');
  for (const std::uint64_t lead : {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100}) {
    for (std::uint64_t run = 0; run < 600; run += run < 300 ? 1 : 7) {
      const std::string image_bytes = std::string(lead, 'x') + std::string(run, '\xFF') + text;
      SCOPED_TRACE("lead " + std::to_string(lead) + ", run " + std::to_string(run));
      std::istringstream model_image(image_bytes);
      const std::vector<Find> finds = ModelFinds(model_image);
      ASSERT_EQ(run % 2 == 1 ? 1u : 0u, finds.size());
      for (const std::uint64_t block_length : {64, 97, 129, 256, 1024}) {
        std::istringstream image(image_bytes);
        ASSERT_EQ(finds, ScanFinds(image, block_length)) << "blocks of " << block_length;
      }
      // A resume point inside the run.
      for (const std::uint64_t start : {lead + 1, lead + run / 2, lead + run / 3}) {
        if (start > image_bytes.size()) continue;
        std::istringstream model_from(image_bytes);
        std::istringstream from(image_bytes);
        model_from.seekg(static_cast<std::streamoff>(start));
        from.seekg(static_cast<std::streamoff>(start));
        std::string model_name, name;
        ModelGoToName(model_from, model_name);
        GoToName(from, name);
        ASSERT_EQ(model_name, name) << "from " << start;
        ASSERT_EQ(model_from.fail(), from.fail()) << "from " << start;
      }
    }
  }
}

// Pairs that are no marks close together, as in FF FF FE repeated, with runs, lone bytes and
// texts among them: the scan goes by windows of 64 bytes there.
TEST(ImageScan, FindsWhatTheByteByByteScanFindsAmongDensePairs) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  std::mt19937 random(3);
  const std::string tokens[] = {
      "\xFF\xFF\xFE",         "\xFF\xFF\xFE", "\xFF\xFF\xFE", "\xFF", "\xFE", "\xFF\xFE", "x",
      std::string(70, '\xFF')};
  for (int round = 0; round < 400; ++round) {
    std::string image_bytes;
    const unsigned length = 100 + random() % 3000;
    while (image_bytes.size() < length) {
      image_bytes += random() % 40 == 0 ? Candidate("Name= A\r") : tokens[random() % 8];
    }
    SCOPED_TRACE("round " + std::to_string(round));
    std::istringstream model_image(image_bytes);
    const std::vector<Find> finds = ModelFinds(model_image);
    for (const std::uint64_t block_length : {67, 200, 1000, 4096}) {
      std::istringstream image(image_bytes);
      ASSERT_EQ(finds, ScanFinds(image, block_length))
          << "blocks of " << block_length << ": " << Hex(image_bytes);
    }
  }
}

// A text right after dense pairs that are no marks (FF FF FE repeated), at every place
// relative to the windows of 64 bytes that the scan goes on by there and to the block's end:
// its 0xFF the last byte of a window, its FE the first byte after where the windows stop.
TEST(ImageScan, FindsATextRightAfterDensePairsWhereverTheyStop) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  for (std::uint64_t lead = 0; lead < 3; ++lead) {
    for (std::uint64_t pairs = 1; pairs < 70; ++pairs) {
      std::string image_bytes = std::string(lead, 'x');
      for (std::uint64_t k = 0; k < pairs; ++k) image_bytes += "\xFF\xFF\xFE";
      image_bytes += Candidate("Name= After\r") + filler;
      SCOPED_TRACE("lead " + std::to_string(lead) + ", " + std::to_string(pairs) + " pairs");
      std::istringstream model_image(image_bytes);
      const std::vector<Find> finds = ModelFinds(model_image);
      ASSERT_EQ(1u, finds.size());
      for (std::uint64_t block_length = 64; block_length < 300; ++block_length) {
        std::istringstream image(image_bytes);
        ASSERT_EQ(finds, ScanFinds(image, block_length)) << "blocks of " << block_length;
      }
    }
  }
}

// The benchmark's contents, worst ones included, with a gametype inside.
TEST(ImageScan, FindsWhatTheByteByByteScanFindsInEachContentPattern) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  for (const char* pattern : content_patterns) {
    for (const std::uint64_t shift : {0, 1, 2}) {
      const std::string image_bytes = PatternBytes(pattern, 50000 + shift, 3) + SampleArea("A", 1) +
                                      PatternBytes(pattern, 70001, 4);
      SCOPED_TRACE(std::string(pattern) + ", shifted by " + std::to_string(shift));
      std::istringstream model_image(image_bytes);
      const std::vector<Find> finds = ModelFinds(model_image);
      ASSERT_FALSE(finds.empty());
      for (const std::uint64_t block_length : {257, 1000, 4096, 65536}) {
        std::istringstream image(image_bytes);
        EXPECT_EQ(finds, ScanFinds(image, block_length)) << "blocks of " << block_length;
      }
    }
  }
}

TEST(ImageScan, FindGametypeReturnsTheFirstFindOfTheWantedName) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Room before and after, so that every area found lies whole inside the image.
    const std::string image_bytes =
        std::string(bytes_per_block, '\0') + RandomImage(random) + std::string(area_length, '\0');
    std::istringstream model_image(image_bytes);
    const std::vector<Find> finds = ModelFinds(model_image);
    for (const char* wanted : {"A", "Alpha", "", "A B"}) {
      const auto first = std::find_if(finds.begin(), finds.end(),
                                      [wanted](const Find& find) { return find.name == wanted; });
      if (first == finds.end()) continue;
      SCOPED_TRACE("round " + std::to_string(round) + ", wanted \"" + wanted + "\"");
      std::istringstream image(image_bytes);
      EXPECT_EQ(first->offset - bytes_per_block, FindGametype(image, wanted));
      EXPECT_EQ(std::streamoff(first->offset - bytes_per_block), std::streamoff(image.tellg()));
    }
  }
}

TEST(ImageScan, CarriesPairsAndTextsOverTheBlockEnds) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  // Erased storage with texts whose mark, first line or run of 0xFF before them a block end
  // cuts; a zero just before each run fixes the run's pairs.
  std::string image_bytes(5 * scan_block_length, '\xFF');
  auto put = [&image_bytes](std::uint64_t at, const std::string& bytes) {
    image_bytes.replace(at, bytes.size(), bytes);
  };
  const std::string text_after_run = "\xFE" + Utf16Le("Name= After a run\r");
  put(scan_block_length - 2, '\0' + Candidate("Name= Across the mark\r"));
  put(2 * scan_block_length - 31, '\0' + Candidate("Name= Across the text\r"));
  // 41 bytes 0xFF: the last one pairs with the FE after it.
  put(3 * scan_block_length - 41, std::string(1, '\0'));
  put(3 * scan_block_length + 1, text_after_run);
  // 40 bytes 0xFF: used up two by two, so FE is tried as a first byte.
  put(4 * scan_block_length - 40, std::string(1, '\0'));
  put(4 * scan_block_length + 1, text_after_run);
  const std::vector<Find> expected = {{scan_block_length - 1, "Across the mark"},
                                      {2 * scan_block_length - 30, "Across the text"},
                                      {3 * scan_block_length, "After a run"}};
  std::istringstream model_image(image_bytes);
  ASSERT_EQ(expected, ModelFinds(model_image));
  std::istringstream image(image_bytes);
  EXPECT_EQ(expected, ScanFinds(image, scan_block_length));
}

// Image files with holes, which the scan passes over unread (where the system keeps none,
// it reads the same zeros): texts, marks and runs of 0xFF that a hole's start cuts, or that
// come right after its end, met by every kind of block end and window end, read and
// mapped; and the scan from anywhere, a hole included.
class ImageScanOfFilesWithHoles : public TempFolderTest {};

TEST_F(ImageScanOfFilesWithHoles, FindsWhatTheByteByByteScanFinds) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  // The unit of holes.
  constexpr std::uint64_t page = 4096;
  std::mt19937 random(11);
  const auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  const std::string text = Candidate("Name= Edge\r");
  const std::string edges[] = {std::string(1, '\xFF'),
                               std::string(2, '\xFF'),
                               std::string(67, '\xFF'),
                               std::string(68, '\xFF'),
                               "\xFF\xFE",
                               text,
                               text.substr(0, 13),
                               text.substr(0, 40),
                               "\xFE",
                               text.substr(2),
                               Candidate("Name=" + std::string(27, '-')),
                               Candidate("Name=" + std::string(20, '-'))};
  const auto edge = [&] { return edges[below(std::size(edges))]; };
  for (int round = 0; round < 150; ++round) {
    const std::uint64_t pages = 2 + below(40);
    std::string image_bytes(pages * page, '\0');
    { std::ofstream("img", std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file("img", image_bytes.size());
    {
      std::fstream image_file("img", std::ios::in | std::ios::out | std::ios::binary);
      for (std::uint64_t k = 0; k < pages; ++k) {
        if (below(2) == 0) continue;
        std::string data = RandomImage(random) + DataBytes(page, below(100));
        if (below(2) == 0) data = edge() + data;
        data.resize(page);
        if (below(2) == 0) {
          const std::string end = edge();
          data.replace(page - end.size(), end.size(), end);
        }
        image_bytes.replace(k * page, page, data);
        image_file.seekp(static_cast<std::streamoff>(k * page));
        image_file.write(data.data(), static_cast<std::streamsize>(page));
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    std::istringstream model_image(image_bytes);
    const std::vector<Find> finds = ModelFinds(model_image);
    InputFile file;
    ASSERT_EQ(Opened::ok, file.Open("img", Access::read, Takes::files));
    // Read, and through maps whose windows end beside the holes or inside them.
    const std::uint64_t sizes[][2] = {{page, no_map},
                                      {page + 700, no_map},
                                      {3 * page, no_map},
                                      {scan_block_length, no_map},
                                      {page, 2 * page},
                                      {page + 700, 3 * page + 1},
                                      {1000, 2500},
                                      {scan_block_length, scan_window_length}};
    for (const auto& size : sizes) {
      InputStream image(file);
      ASSERT_EQ(finds, ScanFinds(image, size[0], size[1]))
          << "blocks of " << size[0] << ", windows of " << size[1];
      EXPECT_TRUE(image.fail());
    }
    InputStream from(file);
    ExpectGoToNameAsTheModel(image_bytes, from, random() % (image_bytes.size() + 1));
  }
}

TEST(ReadGametypeArea, ReadsFourBlocksAndReturnsToTheAreaStart) {
  const std::string area_bytes = SampleArea("A", 1);
  std::istringstream image(DataBytes(5, 1) + area_bytes + "tail");
  image.seekg(5);
  std::string area(area_length, '\0');
  char transfer[bytes_per_block];
  ReadGametypeArea(image, &area[0], transfer, 5 + area_length + 4, Makes::result);
  EXPECT_EQ(area_bytes, area);
  EXPECT_EQ(5, std::streamoff(image.tellg()));
}

TEST(ReadFileNames, TakesEachNameUpToItsEndByte) {
  struct Row {
    const char* what;
    std::string section;
    std::array<std::string, 3> names;
  };
  std::string no_end(bytes_per_block, 'n');
  no_end[65] = no_end[129] = '\xFF';
  no_end[66] = 'm';
  const Row rows[] = {
      {"three names", NamesSection({"ab", "cd", "ef"}), {"ab", "cd", "ef"}},
      {"spaces and 8-bit characters belong to the name",
       NamesSection({"a b", " c ", "\xE9"}),
       {"a b", " c ", "\xE9"}},
      {"a name without its end byte runs on into the next one",
       NamesSection({std::string(64, 'a'), "cd", "ef"}),
       {std::string(64, 'a') + "cd", "cd", "ef"}},
      {"the last name never runs past the section",
       no_end,
       {std::string(63, 'n'), "m" + std::string(62, 'n'), std::string(bytes_per_block - 130, 'n')}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string area = row.section + std::string(3 * bytes_per_block, '\0');
    EXPECT_EQ(row.names, ReadFileNames(area.data()));
  }
}

// ReadFileNames on an area whose names section gives `names` ends the program with the
// message that names the fault, then the rule that `rule` states.
void ExpectNamesRefused(const std::array<std::string, 3>& names, const std::string& fault,
                        const std::string& rule) {
  SCOPED_TRACE(fault);
  const std::string area = NamesSection(names) + std::string(3 * bytes_per_block, '\0');
  EXPECT_EXIT(
      {
        std::cin.setstate(std::ios::failbit);
        ReadFileNames(area.data());
      },
      testing::ExitedWithCode(1), "^The image gives the gametype's " + fault + rule + "\n$");
}

TEST(ReadFileNamesDeathTest, RefusesNamesThatLeaveTheFolderOrNameNoFile) {
  struct Row {
    std::array<std::string, 3> names;
    const char* message;
  };
  const Row rows[] = {
      {{"a", "../x", "c"}, "second file a name that can't be used: \"../x\""},
      {{"a", "b", "..\\x"}, "third file a name that can't be used: \"..\\\\x\""},
      {{"", "b", "c"}, "first file a name that can't be used: \"\""},
      {{"a", ".", "c"}, "second file a name that can't be used: \".\""},
      {{"..", "b", "c"}, "first file a name that can't be used: \"..\""},
      {{"a", "b", "c\n/"}, "third file a name that can't be used: \"c\\\\x0A/\""},
      {{std::string("f\0one", 5), std::string("f\0two", 5), "c"},
       "first file a name that can't be used: \"f\\\\x00one\""},
  };
  for (const Row& row : rows) {
    ExpectNamesRefused(row.names, row.message,
                       ". A file name must not be empty, \".\" or \"..\", nor hold a slash, a "
                       "backslash or a NUL byte.");
  }
}

TEST(ReadFileNamesDeathTest, RefusesTwoNamesForOneFile) {
  struct Row {
    std::array<std::string, 3> names;
    const char* message;
  };
  const Row rows[] = {
      {{"same", "same", "image.bin"}, "first and second files the same name: \"same\""},
      {{"a", "b", "a"}, "first and third files the same name: \"a\""},
      // A control byte is shown escaped (0x7F: Windows names may hold it, unlike a tab).
      {{"a", "b\x7F", "b\x7F"}, "second and third files the same name: \"b\\\\x7F\""},
  };
  for (const Row& row : rows) {
    ExpectNamesRefused(row.names, row.message,
                       ". Each of the three files must have a name of its own.");
  }
}

TEST(MetaSectionLength, MeasuresUpToTheFirstEndByteAfterTheMark) {
  struct Row {
    const char* what;
    std::string section;
    std::uint64_t length;
  };
  std::string no_end(bytes_per_block, 'a');
  no_end[0] = '\xFF';
  const Row rows[] = {
      {"38 bytes of text", Block("\xFF\xFE" + std::string(38, 't')), 40},
      {"a U+00FF code unit ends the text at its low byte",
       Block("\xFF\xFE" + Utf16Le("ab") + "\xFF"), 6},
      {"only the mark", Block("\xFF\xFE"), 2},
      {"position 0 is never looked at", Block("\xFF\xFF"), 1},
      {"no end byte in the block: the whole block", no_end, bytes_per_block},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The block after the section holds end bytes only at its start, as an image section may.
    const std::string area = row.section + "\xFF" + std::string(bytes_per_block, 'z');
    EXPECT_EQ(row.length, MetaSectionLength(area.data()));
  }
}

// The name's line is the mark and the code units through its line end's, or through the
// candidate's last; an end byte in it ends the text before the name is whole.
TEST(EndInNameLine, FindsAnEndByteOnlyInTheNameLine) {
  struct Row {
    const char* what;
    std::string text;
    std::uint64_t line;  // NameLineLength
    std::uint64_t end;   // EndInNameLine
  };
  const std::string longest(26, 'n');
  const Row rows[] = {
      {"a name and its line end", Candidate("Name= Tide\r\nD=\xFF"), 2 + 2 * 11, 0},
      {"a line of 32 code units", Candidate("Name= " + longest + "\xFF"), 66, 0},
      {"U+00FF in the name", Candidate("Name= Caf\xFF\r\n"), 2 + 2 * 11, 2 + 2 * 9},
      {"U+FF41 in the name", Candidate("Name= Ca") + "A\xFF" + Utf16Le("\r\n"), 2 + 2 * 10, 19},
      {"U+FF0D as the line end", Candidate("Name= T") + "\r\xFF" + Utf16Le("\n"), 2 + 2 * 8, 17},
      {"U+FF20 as the space", Candidate("Name=") + " \xFF" + Utf16Le("T\r\n"), 2 + 2 * 8, 13},
      {"the last of 32 code units", Candidate("Name= " + longest.substr(1) + "\xFF"), 66, 64},
      {"no name: no line", Candidate("Name=" + std::string(27, '\xFF')), 0, 0},
      {"no Name=: no line", Candidate("Nome= T\xFF\r\n"), 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The candidate's 64 bytes are always there to be read.
    const std::string text = row.text + std::string(80, 'z');
    EXPECT_EQ(row.line, NameLineLength(text.data()));
    EXPECT_EQ(row.end, EndInNameLine(text.data()));
  }
}

TEST(CheckBlockCount, WarnsOnlyWhenTheImageIsNotWholeBlocks) {
  struct Row {
    std::uint64_t size;
    const char* warning;
  };
  const Row rows[] = {{5 * bytes_per_block + 1,
                       "Warning: image file not an even number of "
                       "blocks. (5)\n"},
                      {bytes_per_block - 1,
                       "Warning: image file not an even number of "
                       "blocks. (0)\n"},
                      {4 * bytes_per_block, ""},
                      {0, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    std::istringstream image(std::string(row.size, '\0'));
    const std::streamoff kept = row.size == 0 ? 0 : 3;
    image.seekg(kept);
    testing::internal::CaptureStdout();
    CheckBlockCount(image);
    EXPECT_EQ(row.warning, testing::internal::GetCapturedStdout());
    EXPECT_EQ(kept, std::streamoff(image.tellg()));
  }
}

}  // namespace

// The scan through a map (on Linux; elsewhere it reads, and these check the reads): windows
// that end at every place of a text, a mark and a run of 0xFF, with blocks that end at the
// window's end or short of it, against the byte-by-byte scan.
class ImageScanThroughAMap : public TempFolderTest {
 protected:
  // The finds of the byte-by-byte scan in `image_bytes`, and of the block scan in a file of
  // them with each of `sizes` (block length, window length), which must be the same.
  void ExpectTheModelsFinds(const std::string& image_bytes,
                            const std::vector<std::array<std::uint64_t, 2>>& sizes) {
    WriteWholeFile("img", image_bytes);
    std::istringstream model_image(image_bytes);
    const std::vector<Find> finds = ModelFinds(model_image);
    InputFile file;
    ASSERT_EQ(Opened::ok, file.Open("img", Access::read, Takes::files));
    for (const auto& size : sizes) {
      InputStream image(file);
      ASSERT_EQ(finds, ScanFinds(image, size[0], size[1]))
          << "blocks of " << size[0] << ", windows of " << size[1] << ": "
          << (image_bytes.size() < 10000 ? Hex(image_bytes) : "(long)");
      EXPECT_TRUE(image.fail());
    }
  }
};

TEST_F(ImageScanThroughAMap, FindsWhatTheByteByByteScanFindsAtEveryWindowEnd) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  // A window ends 8192 bytes after the page of the scan's position; blocks of 2048 and 4096
  // bytes end at that end too, those of 3000 before it, so that a window is mapped again
  // from a position short of its end.
  const std::vector<std::array<std::uint64_t, 2>> sizes = {
      {2048, 8192}, {4096, 8192}, {3000, 8192}, {8192, 8192}, {65, 8192}};
  const std::string named = Candidate("Name= Edge\r");
  const std::string pieces[] = {
      named,
      // A mark whose candidate is no text, and "Name=" with no space around a text.
      "\xFF\xFE" + std::string(candidate_length, 'z') + named,
      Candidate("Name=" + std::string(27, '-')),
      Candidate("Name=" + std::string(20, '-')) + named,
      // Runs of 0xFF of both parities before FE and a text.
      std::string(67, '\xFF') + "\xFE" + Utf16Le("Name= Run\r"),
      std::string(68, '\xFF') + "\xFE" + Utf16Le("Name= Run\r"),
      "\xFF\xFF\xFE\xFF\xFF\xFE" + named,
  };
  for (const std::string& piece : pieces) {
    for (std::uint64_t at = 8192 - piece.size() - 2; at <= 8192 + 2; ++at) {
      SCOPED_TRACE(Hex(piece) + " at " + std::to_string(at));
      std::string image_bytes = DataBytes(3 * 8192, 1);
      image_bytes.replace(at, piece.size(), piece);
      ExpectTheModelsFinds(image_bytes, sizes);
      if (HasFailure()) return;
    }
  }
}

TEST_F(ImageScanThroughAMap, FindsWhatTheByteByByteScanFindsInRandomImages) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  std::mt19937 random(29);
  // Windows shorter than a page too: each is mapped from its page's start, and ends off it.
  const std::vector<std::array<std::uint64_t, 2>> sizes = {
      {3, 40}, {64, 100}, {67, 300}, {300, 257}, {1000, 4096}, {4096, 3 * 4096 + 5}};
  for (int round = 0; round < 200; ++round) {
    std::string image_bytes;
    for (int more = 1 + random() % 8; more > 0; --more) image_bytes += RandomImage(random);
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectTheModelsFinds(image_bytes, sizes);
    if (HasFailure()) return;
  }
}

// Windows that each cost more than reads: the scan reads a while after each one, then maps
// again, its bytes carried over from a window into its block and back.
TEST_F(ImageScanThroughAMap, FindsWhatTheByteByByteScanFindsGoingFromMapsToReadsAndBack) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  std::mt19937 random(31);
  for (int round = 0; round < 100; ++round) {
    std::string image_bytes;
    for (int more = 1 + random() % 8; more > 0; --more) image_bytes += RandomImage(random);
    WriteWholeFile("img", image_bytes);
    std::istringstream model_image(image_bytes);
    const std::vector<Find> finds = ModelFinds(model_image);
    InputFile file;
    ASSERT_EQ(Opened::ok, file.Open("img", Access::read, Takes::files));
    const std::uint64_t sizes[][3] = {{64, 200, 300}, {67, 301, 67}, {1000, 1000, 2000}};
    for (const auto& size : sizes) {
      SCOPED_TRACE("round " + std::to_string(round) + ", blocks of " + std::to_string(size[0]) +
                   ", windows of " + std::to_string(size[1]) + ", reads of " +
                   std::to_string(size[2]) + " between");
      InputStream image(file);
      ImageScan scan = StartScan(image, size[0], size[1]);
      // Any page fault is too many.
      scan.cost = {1, 0, size[2]};
      std::vector<Find> scanned;
      for (std::string name; ScanToName(scan, name); name.clear()) {
        scanned.push_back({ScanPosition(scan), name});
        StepScan(scan);
      }
      ASSERT_EQ(finds, scanned) << Hex(image_bytes);
      EXPECT_TRUE(image.fail());
    }
  }
}

// More than the 1 MiB that the scan lets go of behind it at a time, in windows of their own
// length and of the programs' one, with the benchmark's hardest contents and a gametype.
TEST_F(ImageScanThroughAMap, FindsWhatTheByteByByteScanFindsPastWhatItLetsGo) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  for (const char* pattern : {"random", "FF FF FE", "Name="}) {
    SCOPED_TRACE(pattern);
    const std::string image_bytes = PatternBytes(pattern, 1500001, 5) + SampleArea("A", 1) +
                                    PatternBytes(pattern, 1700003, 6);
    ExpectTheModelsFinds(image_bytes,
                         {{scan_block_length, scan_window_length}, {100000, 1300000}});
  }
}

// The scan spread over threads, each part of the image scanned on a thread of its own and
// their finds put back in order, against the byte-by-byte scan: every part edge among texts,
// marks and runs that no scan from the edge alone would read as the byte-by-byte scan does.
class ImageScanInParts : public TempFolderTest {
 protected:
  // The finds of the byte-by-byte scan in `image_bytes`, and of the scan in parts in a file
  // of them with each of `spreads`, read and through maps, which must be the same.
  void ExpectTheModelsFinds(const std::string& image_bytes, const std::vector<ScanSpread>& spreads,
                            std::uint64_t block_length = 4096) {
    WriteWholeFile("img", image_bytes);
    std::istringstream model_image(image_bytes);
    const std::vector<Find> finds = ModelFinds(model_image);
    InputFile file;
    ASSERT_EQ(Opened::ok, file.Open("img", Access::read, Takes::files));
    for (const ScanSpread& spread : spreads) {
      for (const std::uint64_t window : {no_map, 2 * block_length + 5}) {
        InputStream image(file);
        ASSERT_EQ(finds, ScanFinds(image, block_length, window, spread))
            << spread.threads << " threads, parts of " << spread.part_length << ", blocks of "
            << block_length << ", windows of " << window << ": "
            << (image_bytes.size() < 3000 ? Hex(image_bytes) : "(long)");
        EXPECT_TRUE(image.fail());
      }
    }
  }
};

TEST_F(ImageScanInParts, FindsWhatTheByteByByteScanFindsAtEveryPartEdge) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  constexpr std::uint64_t part = 4096;
  const std::string named = Candidate("Name= Edge\r");
  const std::string pieces[] = {
      named,
      // A mark whose candidate is no text, and "Name=" with no space around a text.
      "\xFF\xFE" + std::string(candidate_length, 'z') + named,
      Candidate("Name=" + std::string(20, '-')) + named,
      // Runs of 0xFF of both parities before FE and a text.
      std::string(67, '\xFF') + "\xFE" + Utf16Le("Name= Run\r"),
      std::string(68, '\xFF') + "\xFE" + Utf16Le("Name= Run\r"),
      // Paths that never meet across the edge: pairs that are no marks, and marks 66 bytes
      // apart, each with a text after them that only one of the paths reads.
      PatternBytes("FF FF FE", 1500, 1) + named,
      PatternBytes("FF FF FE", 1501, 1) + named,
      PatternBytes("FF FE", 1500, 1) + named,
      std::string(1500, '\xFF') + "\xFE" + named,
      std::string(1501, '\xFF') + "\xFE" + named,
  };
  // Three threads on parts of a page, and two on parts that end off the pages.
  const std::vector<ScanSpread> spreads = {{3, part, false}, {2, part + 3, false}};
  for (const std::string& piece : pieces) {
    // The edge at each of the piece's first and last 140 bytes, or a little before or after.
    for (std::uint64_t at = 2 * part - piece.size() - 2; at <= 2 * part + 68; ++at) {
      if (at > 2 * part - piece.size() + 140 && at + 140 < 2 * part) continue;
      SCOPED_TRACE(Hex(piece.substr(0, 80)) + " (" + std::to_string(piece.size()) +
                   " bytes) at " + std::to_string(at));
      std::string image_bytes = DataBytes(5 * part, 1);
      image_bytes.replace(at, piece.size(), piece);
      ExpectTheModelsFinds(image_bytes, spreads);
      if (HasFailure()) return;
    }
  }
}

// Random images of every piece, over many short parts: each part meets what the part before
// it left, a text cut by its edge, a name repeated in the next.
TEST_F(ImageScanInParts, FindsWhatTheByteByByteScanFindsInRandomImages) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  std::mt19937 random(37);
  for (int round = 0; round < 2000; ++round) {
    std::string image_bytes;
    for (int more = 1 + random() % 12; more > 0; --more) image_bytes += RandomImage(random);
    const std::uint64_t part = 1 + random() % 600;
    const ScanSpread spread = {2 + random() % 3, part, false};
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectTheModelsFinds(image_bytes, {spread}, 1 + random() % 700);
    if (HasFailure()) return;
  }
}

// Each content pattern over parts, gametypes in several of them, two of one name.
TEST_F(ImageScanInParts, FindsWhatTheByteByByteScanFindsInEachContentPattern) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  for (const char* pattern : content_patterns) {
    SCOPED_TRACE(pattern);
    std::string image_bytes = PatternBytes(pattern, 40 * area_length, 3);
    for (const auto& [name, at] : {std::pair<const char*, std::uint64_t>{"Twin", 3 * area_length},
                                   {"Edge", 9 * area_length - bytes_per_block - 30},
                                   {"Twin", 20 * area_length + 7}}) {
      const std::string area = SampleArea(name, 4);
      image_bytes.replace(at, area.size(), area);
    }
    ExpectTheModelsFinds(image_bytes, {{4, area_length, false}, {7, 100003, false}},
                         scan_block_length);
  }
}

// Where the parts' paths never meet (FF FE repeated), the scan runs alone for a while, then
// spreads again: texts before, inside and after each stretch.
TEST_F(ImageScanInParts, FindsWhatTheByteByByteScanFindsWhereThePathsNeverMeet) {
  SKIP_UNLESS_THE_FORCED_SCAN_PATH_RUNS();
  std::string image_bytes = PatternBytes("FF FE", 3 << 20, 1);
  for (std::uint64_t at = 5000; at + 100 < image_bytes.size(); at += 77777) {
    const std::string text = MetaText("T" + std::to_string(at));
    image_bytes.replace(at, text.size(), text);
  }
  ExpectTheModelsFinds(image_bytes, {{4, 4096, false}, {3, 1000, false}}, scan_block_length);
}
