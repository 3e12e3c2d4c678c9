// slotlist run end to end: the dialogue, the listing, the messages, the exit status, and
// that it leaves every byte on disk as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "core/scan.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string prompt = "Raw binary image name: \n";
const std::string finished = "Finished.\n";
const std::string cannot_open = "Couldn't open input file.\n";

// The line for a gametype of SampleArea's making, its name as shown and its area at `place`.
std::string Listed(const std::string& shown_name, const std::string& place) {
  return "\"" + shown_name + "\" at " + place +
         ": files \"meta.txt\", \"data.bin\", \"image.bin\"\n";
}

// The line with the note on a name that an earlier gametype has.
std::string Repeat(std::string line) {
  line.insert(line.size() - 1,
              "; an earlier gametype has this name: slotread and slotwrite use the first");
  return line;
}

// Erased storage, unrelated data and two gametypes, one with spaces in its name.
std::string TestImage() {
  return Block("") + Block(DataBytes(bytes_per_block, 9)) + SampleArea("Alpha", 1) + Block("") +
         SampleArea("Tide Run", 2) + Block(DataBytes(bytes_per_block, 10));
}
// The count, and for a gametype or more the line on how to take them all out, then
// "Finished.".
std::string Holds(std::uint64_t count, const std::string& image = "img") {
  if (count == 0) return "The image holds no gametype.\n" + finished;
  return "The image holds " + std::to_string(count) + (count == 1 ? " gametype" : " gametypes") +
         ".\nTo take every gametype out, each into a folder named after it:\n  slotread \"" +
         image + "\" --all\n" + finished;
}
const std::string test_lines = Listed("Alpha", "block 2") + Listed("Tide Run", "block 7");
const std::string test_listing = test_lines + Holds(2);

TEST(Slotlist, ListsEveryGametypeInImageOrder) {
  const std::string uneven = TestImage() + "xyz";
  const std::string none = Block("") + Block(DataBytes(bytes_per_block, 3)) + Block("");
  // Another letter case is another name; the third is a repeat of the first.
  const std::string repeated = SampleArea("Alpha", 1) + SampleArea("alpha", 2) +
                               Block(DataBytes(bytes_per_block, 3)) + SampleArea("Alpha", 4);
  const std::string twins = NameTwinsBehindATextWithNoSpace("Marrow Field");
  // Meta texts at the image's very start and 100 bytes into it, then an area off the block
  // boundaries that lies whole.
  const std::string early_meta = MetaText("Early");
  const std::string early = early_meta + DataBytes(100 - early_meta.size(), 3) +
                            Block(MetaText("Soon")) + SampleArea("After", 5) +
                            DataBytes(bytes_per_block - 100, 6);
  // The last meta text's candidate is whole, its area not.
  const std::string cut =
      Block("") + SampleArea("Whole", 1) + SampleArea("Cut", 2).substr(0, bytes_per_block + 100);
  const std::string odd =
      DataBytes(100, 1) + SampleArea("Odd", 2) + DataBytes(bytes_per_block - 100, 3);
  const std::string high = "Gr\xFC\xDF 5\x80";
  const std::string strange = Block("") + SampleArea("Tab\there \x1B[2J", 1) + SampleArea(high, 2);
  const std::string high_image = "Bild 5\x80 \xE9";
  // The scan reads the image in large blocks: the second gametype comes in a later one, after
  // the first one's names have been read.
  const std::string across =
      Block("") + SampleArea("Near", 1) + DataBytes(scan_block_length, 3) + SampleArea("Far", 2);
  const Case rows[] = {
      {"names with spaces, each area's block and file names",
       {{"img", TestImage()}},
       "img\n\n",
       prompt + test_listing,
       "",
       0,
       {{"img", TestImage()}}},
      {"one gametype, at the very start",
       {{"img", SampleArea("First", 1)}},
       "img\n\n",
       prompt + Listed("First", "block 0") + Holds(1),
       "",
       0,
       {{"img", SampleArea("First", 1)}}},
      {"no gametype", {{"img", none}}, "img\n\n", prompt + Holds(0), "", 0, {{"img", none}}},
      {"an empty image", {{"img", ""}}, "img\n\n", prompt + Holds(0), "", 0, {{"img", ""}}},
      {"a repeated name is listed again, with a note",
       {{"img", repeated}},
       "img\n\n",
       prompt + Listed("Alpha", "block 0") + Listed("alpha", "block 4") +
           Repeat(Listed("Alpha", "block 9")) + Holds(3),
       "",
       0,
       {{"img", repeated}}},
      {"a meta text whose mark lies inside a Name= text with no space is listed",
       {{"img", twins}},
       "img\n\n",
       prompt + Listed("Marrow Field", "block 1") + Repeat(Listed("Marrow Field", "block 6")) +
           Holds(2),
       "",
       0,
       {{"img", twins}}},
      {"areas cut by the image's start",
       {{"img", early}},
       "img\n\n",
       prompt +
           "\"Early\": its four blocks would begin before the image does (its meta text is at "
           "block 0)\n"
           "\"Soon\": its four blocks would begin before the image does (its meta text is at "
           "byte 100, in block 0)\n" +
           Listed("After", "byte 16484, in block 1") + Holds(3),
       "",
       0,
       {{"img", early}}},
      {"an area cut by the image's end",
       {{"img", cut}},
       "img\n\n",
       prompt + "Warning: image file not an even number of blocks. (6)\n" +
           Listed("Whole", "block 1") +
           "\"Cut\" at block 5: its four blocks would run past the end of the image\n" + Holds(2),
       "",
       0,
       {{"img", cut}}},
      {"an area off the block boundaries",
       {{"img", odd}},
       "img\n\n",
       prompt + Listed("Odd", "byte 100, in block 0") + Holds(1),
       "",
       0,
       {{"img", odd}}},
      {"control bytes in a name escaped, 8-bit bytes as they are",
       {{"img", strange}},
       "img\n\n",
       prompt + Listed("Tab\\x09here \\x1B[2J", "block 1") + Listed(high, "block 5") + Holds(2),
       "",
       0,
       {{"img", strange}}},
      {"gametypes far apart",
       {{"img", across}},
       "img\n\n",
       prompt + Listed("Near", "block 1") +
           Listed("Far", "block " + std::to_string(5 + scan_block_length / bytes_per_block)) +
           Holds(2),
       "",
       0,
       {{"img", across}}},
      {"an image not of whole blocks is warned of and listed",
       {{"img", uneven}},
       "img\n\n",
       prompt + "Warning: image file not an even number of blocks. (12)\n" + test_listing,
       "",
       0,
       {{"img", uneven}}},
      {"the answer may end without a line end",
       {{"img", TestImage()}},
       "img",
       prompt + test_listing,
       "",
       0,
       {{"img", TestImage()}}},
      {"8-bit characters in the image name, as typed",
       {{NameOnDisk(high_image), TestImage()}},
       high_image + "\n\n",
       prompt + test_lines + Holds(2, high_image),
       "",
       0,
       {{NameOnDisk(high_image), TestImage()}}},
  };
  for (const Case& row : rows) RunCase("slotlist", row);
}

TEST(Slotlist, ShowsFileNamesThatCannotBeUsedAndListsOn) {
  const std::string image = GametypeArea({"../x", "", "a b\x01\xE9"}, MetaText("Bad"), "", "") +
                            GametypeArea({".", "c\\d", ".."}, MetaText("Worse"), "", "") +
                            SampleArea("Good", 1);
  RunCase("slotlist",
          {"each name that can't be used is marked",
           {{"img", image}},
           "img\n\n",
           prompt +
               "\"Bad\" at block 0: files \"../x\" (can't be used), \"\" (can't be used), "
               "\"a b\\x01\xE9\"" +
               // No Windows name holds a control character.
               (UnderLauncher() ? " (can't be used)" : "") +
               "\n"
               "\"Worse\" at block 4: files \".\" (can't be used), \"c\\d\" (can't be used), "
               "\"..\" (can't be used)\n" +
               Listed("Good", "block 8") + Holds(3),
           "",
           0,
           {{"img", image}}});
}

// A name whose first line holds the end byte can't be put back by slotwrite: slotread takes
// its text out cut there.
TEST(Slotlist, MarksANameWhoseLineHoldsTheEndByte) {
  const std::string ff41_meta = "\xFF\xFE" + Utf16Le("Name= Ca") + "A\xFF" + Utf16Le("\r\n");
  const std::string image = SampleArea("Caf\xFF", 1) +
                            GametypeArea({"meta.txt", "data.bin", "image.bin"}, ff41_meta, "", "") +
                            GametypeArea({"meta.txt", "data.bin", "image.bin"},
                                         MetaText("Andr", "Author=\xFF\r\n"), "", "") +
                            MetaText("Early\xFF");
  RunCase("slotlist",
          {"a character that holds it in the name, not after the first line",
           {{"img", image}},
           "img\n\n",
           prompt + "Warning: image file not an even number of blocks. (12)\n" +
               "\"Caf\xFF\" (can't be used) at block 0: files \"meta.txt\", \"data.bin\", "
               "\"image.bin\"\n" +
               "\"CaA\" (can't be used) at block 4: files \"meta.txt\", \"data.bin\", "
               "\"image.bin\"\n" +
               Listed("Andr", "block 8") +
               "\"Early\xFF\" (can't be used) at block 11: its four blocks would run past the end "
               "of the image\n" +
               Holds(4),
           "",
           0,
           {{"img", image}}});
}

TEST(Slotlist, RefusesWhatSlotreadRefuses) {
  const Files image = {{"img", TestImage()}};
  const Case rows[] = {
      {"console input ends at once", image, "", prompt, "Bad input.\n", 1, image},
      {"no such image", image, "nothere\n\n", prompt, cannot_open, 1, image},
      {"an empty image name", image, "\n\n", prompt, cannot_open, 1, image},
      {"a spaced image name is used as typed", image, " img\n\n", prompt, cannot_open, 1, image},
      {"a folder as the image", With(image, {{"dir/", ""}}), "dir\n\n", prompt, cannot_open, 1,
       With(image, {{"dir/", ""}})},
  };
  for (const Case& row : rows) RunCase("slotlist", row);
}

// The one setting read from the environment: a value that names no pair search the CPU has
// is told, and the scan takes the best one, so a run meant for one search is not taken for it.
TEST(Slotlist, TellsOfAScanPathSettingThatItCantUse) {
  const Files image = {{"img", TestImage()}};
  struct Row {
    const char* value;
    std::string err;
  };
  const Row rows[] = {
      {"plain", ""},
      {"", ""},
      {"fastest",
       "Warning: GAMETYPE_SCAN_PATH is \"fastest\", which names no pair search (plain, sse2, avx2 "
       "and avx512 do); the scan uses "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    setenv("GAMETYPE_SCAN_PATH", row.value, 1);
    const std::string folder = MakeTempFolder();
    PutFiles(folder, image);
    const Outcome outcome = RunProgram("slotlist", folder, "img\n\n");
    unsetenv("GAMETYPE_SCAN_PATH");
    EXPECT_EQ(prompt + test_listing, outcome.out);
    EXPECT_EQ(row.err, outcome.err.substr(0, row.err.size()));
    if (!row.err.empty()) {
      EXPECT_EQ(", the best that it has.\n", outcome.err.substr(outcome.err.size() - 24));
    } else {
      EXPECT_EQ("", outcome.err);
    }
    EXPECT_EQ(0, outcome.status);
    fs::remove_all(folder);
  }
}

// A file of whole blocks and a WHX header is the disk's backup: its places are told in the
// image inside it, as a listing of that image taken out tells them. A file of another size
// is told in its own bytes.
TEST(Slotlist, TellsTheBlocksOfTheImageInsideABackup) {
  const std::string header = DataBytes(whx_header_size, 7);
  // A meta text in the image's first block, an area off the block boundaries and one cut by
  // the image's end.
  const std::string mixed = Block(MetaText("Early"), '\0') + DataBytes(100, 1) +
                            SampleArea("Odd", 2) + DataBytes(bytes_per_block - 100, 3) +
                            SampleArea("Cut", 4).substr(0, 2 * bytes_per_block);
  const std::string mixed_listing =
      "\"Early\": its four blocks would begin before the image does (its meta text is at "
      "block 0)\n" +
      Listed("Odd", "byte 16484, in block 1") +
      "\"Cut\" at block 6: its four blocks would run past the end of the image\n";
  const struct {
    const char* what;
    std::string image;
    std::string listing;
    std::uint64_t count;
  } images[] = {{"areas on the block boundaries", TestImage(), test_lines, 2},
                {"areas cut and off the boundaries", mixed, mixed_listing, 3}};
  for (const auto& row : images) {
    const std::string warning = "Warning: image file not an even number of blocks. (" +
                                std::to_string(row.image.size() / bytes_per_block) + ")\n";
    RunCase("slotlist", {row.what,
                         {{"img", row.image}},
                         "img\n\n",
                         prompt + row.listing + Holds(row.count),
                         "",
                         0,
                         {{"img", row.image}}});
    RunCase("slotlist", {row.what,
                         {{"b", header + row.image}},
                         "b\n\n",
                         prompt + warning + row.listing + Holds(row.count, "b"),
                         "",
                         0,
                         {{"b", header + row.image}}});
  }

  // A byte short of a backup's size, and a byte past it.
  for (const std::uint64_t before : {whx_header_size - 1, whx_header_size + 1}) {
    const std::string file = DataBytes(before, 7) + TestImage();
    auto at = [&](std::uint64_t block) {
      return "byte " + std::to_string(before + block * bytes_per_block) + ", in block " +
             std::to_string(block);
    };
    RunCase("slotlist", {"another size",
                         {{"f", file}},
                         "f\n\n",
                         prompt + "Warning: image file not an even number of blocks. (12)\n" +
                             Listed("Alpha", at(2)) + Listed("Tide Run", at(7)) + Holds(2, "f"),
                         "",
                         0,
                         {{"f", file}}});
  }

  // A meta text in the backup's header, and an area whose names section begins there: the
  // backup holds that area whole, as slotread and slotwrite on it find.
  std::string in_header = DataBytes(10, 7) + MetaText("Head");
  in_header.resize(100, '\0');
  in_header += SampleArea("Over", 1) + DataBytes(whx_header_size - 100, 8);
  RunCase("slotlist",
          {"places in the header",
           {{"b", in_header}},
           "b\n\n",
           prompt + "Warning: image file not an even number of blocks. (4)\n" +
               "\"Head\": its four blocks would begin before the image does (its meta text is "
               "at byte 10 of the backup's header)\n" +
               Listed("Over", "byte 100 of the backup's header") + Holds(2, "b"),
           "",
           0,
           {{"b", in_header}}});
}

// Only an unprivileged user meets a read-only file.
class SlotlistAsUser : public AsUserTest {};

TEST_F(SlotlistAsUser, ListsAReadOnlyImage) {
  PutFiles(folder_, {{"img", TestImage()}});
  chmod((folder_ + "/img").c_str(), 0444);
  const Outcome outcome = RunProgram("slotlist", folder_, "img\n\n", true);
  EXPECT_EQ(prompt + test_listing, outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", DiffFiles({{"img", TestImage()}}, FilesIn(folder_)));
}

// With console input held open, each wait must really wait.
TEST(SlotlistWaits, ForTheLastKeyAfterFinished) {
  const std::string folder = MakeTempFolder();
  PutFiles(folder, {{"img", TestImage()}});
  Session session = Start("slotlist", folder);
  Send(session, "img\n");
  EXPECT_EQ(prompt + test_listing,
            FinishesThenWaitsForOneKey(session, folder, {{"img", TestImage()}}).out);
  fs::remove_all(folder);
}

// Unlike slotread, it waits for no further line before the message.
TEST(SlotlistWaits, ShowsAnErrorAtOnceThenWaitsForOneKey) {
  const std::string folder = MakeTempFolder();
  Session session = Start("slotlist", folder);
  Send(session, "nothere\n");
  EXPECT_EQ(prompt, FailsThenWaitsForOneKey(session, cannot_open).out);
  fs::remove_all(folder);
}

// Past 4 GiB, where 32-bit offsets and block numbers wrap. The image is sparse and takes no
// disk space, but slotlist reads all of it, so this runs apart (ctest label "large").
TEST(LargeSlotlist, ListsGametypesPastFourGiB) {
  constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
  const std::uint64_t area_start = four_gib + 3 * bytes_per_block;
  const std::string areas = SampleArea("Far", 1) + SampleArea("Far", 2);
  const std::uint64_t image_size = area_start + areas.size() + bytes_per_block;
  const std::string folder = MakeTempFolder();
  ASSERT_TRUE(WriteSparseFile(folder + "/img", image_size, area_start, areas));
  const Outcome outcome = RunProgram("slotlist", folder, "img\n\n");
  EXPECT_EQ(
      prompt + Listed("Far", "block 262147") + Repeat(Listed("Far", "block 262151")) + Holds(2),
      outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  fs::remove_all(folder);
}

// A whole disk can hold millions of meta texts of distinct names. Linux only: the peak is
// read from /proc, as the program had it, and a launcher's would count.
class LargeSlotlistOnLinux : public OnLinuxTest {};

TEST_F(LargeSlotlistOnLinux, RemembersNamesInAFixedMemoryAndSaysWhenItIsFull) {
  // 1,100,000 meta texts 66 bytes apart, each named after its place in the image. Units 23
  // to 25 of each, past its name, hold the low bytes c, b and a, each before a high byte
  // 0xFF: the names sections of the areas, which begin 16 bytes before a text's unit 24,
  // then give every gametype the file names a, b and c.
  constexpr std::uint64_t texts = 1100000;
  constexpr std::uint64_t text_length = 66;
  // A name remembered early, and one first met after the memory is full, each again later.
  const std::uint64_t early = 300, late = 1000000;
  const std::uint64_t early_again = 1050000, late_again = 1050001;
  auto text_of = [&](std::uint64_t k) {
    const std::uint64_t named = k == early_again ? early : k == late_again ? late : k;
    std::string line = "Name= " + NameOfTextNumber(named) + "\r";
    line.resize(23, '.');
    return "\xFF\xFE" + Utf16Le(line) + "c\xFF" + "b\xFF" + "a\xFF" + Utf16Le("......");
  };
  std::string image;
  image.reserve(texts * text_length);
  for (std::uint64_t k = 0; k < texts; ++k) image += text_of(k);
  ASSERT_EQ(texts * text_length, image.size());
  PutFiles(folder_, {{"img", image}});

  Session session = Start("slotlist", folder_);
  Send(session, "img\n");
  ASSERT_TRUE(WaitForOutToEndWith(session, "Finished.\n"));
  const Outcome outcome = EndsHavingStayedUnder16MiB(session);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", DiffFiles({{"img", image}}, FilesIn(folder_)));

  const std::string& out = outcome.out;
  auto line_of = [&](std::uint64_t k, std::uint64_t named) {
    const std::uint64_t area_start = k * text_length - bytes_per_block;
    return "\n\"" + NameOfTextNumber(named) + "\" at byte " + std::to_string(area_start) +
           ", in block " + std::to_string(area_start / bytes_per_block) +
           ": files \"a\", \"b\", \"c\"";
  };
  const std::string full =
      "\nslotlist's memory for names is full: from here on, a name that repeats an\nearlier one "
      "is marked only if that one is listed above these lines.\n";
  const std::string::size_type full_at = out.find(full);
  ASSERT_NE(std::string::npos, full_at);
  EXPECT_EQ(std::string::npos, out.find(full, full_at + 1));
  EXPECT_LT(out.find(line_of(early, early) + "\n"), full_at);
  EXPECT_GT(out.find(line_of(late, late) + "\n"), full_at);
  // A name above the line is still marked; one below it is not.
  EXPECT_NE(
      std::string::npos,
      out.find(line_of(early_again, early) +
               "; an earlier gametype has this name: slotread and slotwrite use the first\n"));
  EXPECT_NE(std::string::npos, out.find(line_of(late_again, late) + "\n"));
  // The prompt and the warning, a line for each text, the two on the memory, the count, the
  // two on taking them all out and Finished.
  EXPECT_EQ(0u, out.find(prompt + "Warning: image file not an even number of blocks. (4431)\n"));
  EXPECT_EQ(texts + 8, static_cast<std::uint64_t>(std::count(out.begin(), out.end(), '\n')));
  const std::string end = "\n" + Holds(1100000);
  EXPECT_EQ(end, out.substr(out.size() - std::min(out.size(), end.size())));
}

}  // namespace

// The scan spread over threads lists and takes out what the scan on one thread does, on
// each content pattern: a gametype whose meta text crosses a part's edge, two of one name in
// parts apart (slotread takes the first), and the notes on the repeat.
TEST(SlotlistAndSlotread, GiveTheSameOnOneThreadAsOnMany) {
  constexpr std::uint64_t part = 65536;
  for (const char* pattern : content_patterns) {
    SCOPED_TRACE(pattern);
    std::string image = PatternBytes(pattern, 16 * part, 6);
    const std::pair<const char*, std::uint64_t> areas[] = {
        {"Twin", 3 * part + 5}, {"Edge", 7 * part - bytes_per_block - 20}, {"Twin", 12 * part}};
    for (const auto& [name, at] : areas) {
      const std::string area = SampleArea(name, static_cast<unsigned>(at % 7));
      image.replace(at, area.size(), area);
    }
    const std::string folder = MakeTempFolder();
    PutFiles(folder, {{"img", image}});
    struct Spread {
      const char* threads;
      const char* part;
    };
    std::vector<std::string> shown;
    for (const Spread& spread : {Spread{"1", ""}, Spread{"4", "65536"}, Spread{"3", "4099"}}) {
      SCOPED_TRACE(std::string(spread.threads) + " threads, parts of " + spread.part);
      setenv("GAMETYPE_SCAN_THREADS", spread.threads, 1);
      setenv("GAMETYPE_SCAN_PART", spread.part, 1);
      const Outcome listed = RunProgram("slotlist", folder, "img\n\n");
      EXPECT_EQ(0, listed.status);
      EXPECT_NE(std::string::npos, listed.out.find("\"Edge\" at ")) << listed.out;
      std::string text = listed.out + listed.err;
      // Two gametypes by name, then every one, the first of each name.
      for (const std::vector<std::string>& arguments :
           {std::vector<std::string>{"img", "Twin", "Edge"}, {"img", "--all"}}) {
        const Outcome read = RunProgram("slotread", folder, "", false, arguments);
        EXPECT_EQ(0, read.status) << read.err;
        text += read.out + read.err;
        for (const auto& [name, bytes] : FilesIn(folder)) {
          text += name + ":" + bytes;
          if (name != "img") fs::remove_all(folder + "/" + name.substr(0, name.find('/')));
        }
      }
      unsetenv("GAMETYPE_SCAN_THREADS");
      unsetenv("GAMETYPE_SCAN_PART");
      shown.push_back(text);
      EXPECT_EQ(shown.front(), text);
    }
    fs::remove_all(folder);
  }
}
