// slotread run end to end: the dialogue, the messages, the exit status and every byte that
// it leaves on disk, the image's included.
#include <gtest/gtest.h>

#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "core/scan.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Both questions come before a bad image name is told of: the rows with no such image still expect
// the whole of this text, while a run whose input ends at once shows just its first line.
const std::string prompts = "Raw binary image name: \nVela Gametype name: \n";

// Erased storage, unrelated data and two gametypes, one with spaces in its name.
std::string TestImage() {
  // Twelve blocks: block 0 is erased, block 1 holds data, blocks 2 to 5 are the area of "Alpha",
  // block 6 is erased, blocks 7 to 10 are the area of "Tide Run" and block 11 holds data. The
  // expected messages lean on this layout: another block would change the "(12)" of the warning,
  // and another order of the areas would change the order of the names listed.
  return Block("") + Block(DataBytes(bytes_per_block, 9)) + SampleArea("Alpha", 1) + Block("") +
         SampleArea("Tide Run", 2) + Block(DataBytes(bytes_per_block, 10));
}

// Names are compared by their exact letters, so "alpha" misses "Alpha". The list follows the order
// of the areas in the image.
const char not_found_alpha[] =
    "Couldn't find the gametype \"alpha\" in the image. The gametypes in the image are:\n"
    "\"Alpha\"\n\"Tide Run\"\n";

// A row ends with the complete content expected of the folder, the image among it, so a changed
// image or a stray temporary file shows up just as a wrong extract does.
TEST(Slotread, Extracts) {
  // Files maps a path to its bytes. A path that ends in a slash is a folder, with "" for its
  // bytes. With adds the entries of its second argument to those of its first, and the second wins
  // where both hold a path; later rows replace one file of an extracted folder that way.
  const Files image = {{"img", TestImage()}};
  // Three bytes past 12 whole blocks: the warning rounds the count down to 12 and the run goes on.
  std::string uneven = TestImage() + "xyz";
  std::string at_start = SampleArea("First", 3);
  // The fill is 'm' instead of 0xFF, so the text meets no end byte before its block ends, and the
  // meta.txt expected is the whole block.
  const std::string long_meta = Block(MetaText("Long"), 'm');
  const std::string no_meta_end =
      GametypeArea({"meta.txt", "data.bin", "image.bin"}, long_meta,
                   DataBytes(gametype_section_length, 4), DataBytes(image_section_length, 1004));
  // 0x80 is where code page 1252 and Latin-1 part: a Windows build that converted names
  // by either one in one place and by the other elsewhere would lose its files.
  const std::string high = "Gr\xFC\xDF Gott f\xFCr 5\x80";
  // These high bytes are in the name of the image's own file, so they try the conversion where a
  // file is opened; those of `high` try it where slotread makes a folder. NameOnDisk gives the
  // name under which the test puts or finds either.
  const std::string high_image = "Bild 5\x80 \xE9";
  // The expected files are those of the gametype numbered 1, so taking the second of the two would
  // show in the data as well as in the meta text.
  const Files twins = {{"img", NameTwinsBehindATextWithNoSpace("Marrow Field")}};
  // A gametype folder as a forced kill or a power cut leaves it in the middle of a switch,
  // and files of names alike that no run of the programs leaves.
  const Files not_leftovers = {{"Alpha/meta.txt.older-k3x9q", "five letters"},
                               {"Alpha/meta.txt.older-K3X9Q0", "capitals"},
                               {"Alpha/notes.partial-a1b2c3", "another name"}};
  // A leftover's name is one of the gametype's three file names, then ".older-" or ".partial-",
  // then six small letters or digits. The three of that form go, and the message lists them sorted
  // by name. "k3x9q" is one character short, "K3X9Q0" has capitals and "notes" is none of the
  // three names, so those files must stay.
  const Files cut_short = With(not_leftovers, {{"Alpha/", ""},
                                               {"Alpha/meta.txt.older-k3x9qz", "older meta"},
                                               {"Alpha/data.bin", "older data"},
                                               {"Alpha/data.bin.partial-a1b2c3", "unfinished"},
                                               {"Alpha/image.bin.older-0z0z0z", "older image"}});
  // The fields of a row: what it tries, the files before the run, the console input, the expected
  // output, the expected error text, the exit status and the files after the run. The first two
  // input lines are the answers and the empty third one serves the wait at the end; where it is
  // left out, the end of the input serves instead.
  const Case rows[] = {
      {"a gametype found by its name", image, "img\nAlpha\n\n", prompts + "Finished.\n", "", 0,
       With(image, Extracted("Alpha", "Alpha", 1))},
      {"of two of one name the first, its mark inside a Name= text with no space", twins,
       "img\nMarrow Field\n\n", prompts + "Finished.\n", "", 0,
       With(twins, Extracted("Marrow Field", "Marrow Field", 1))},
      {"a name with spaces makes one folder with them", image, "img\nTide Run\n\n",
       prompts + "Finished.\n", "", 0, With(image, Extracted("Tide Run", "Tide Run", 2))},
      {"the last answer may end without a line end", image, "img\nAlpha", prompts + "Finished.\n",
       "", 0, With(image, Extracted("Alpha", "Alpha", 1))},
      {"an image not of whole blocks is warned of and used",
       {{"img", uneven}},
       "img\nAlpha\n\n",
       prompts + "Warning: image file not an even number of blocks. (12)\nFinished.\n",
       "",
       0,
       With({{"img", uneven}}, Extracted("Alpha", "Alpha", 1))},
      {"an area at the very start of the image",
       {{"img", at_start}},
       "img\nFirst\n\n",
       prompts + "Finished.\n",
       "",
       0,
       With({{"img", at_start}}, Extracted("First", "First", 3))},
      {"8-bit characters in the name, as typed",
       {{"img", SampleArea(high, 7)}},
       "img\n" + high + "\n",
       prompts + "Finished.\n",
       "",
       0,
       With({{"img", SampleArea(high, 7)}}, Extracted(NameOnDisk(high), high, 7))},
      {"8-bit characters in the image name, as typed",
       {{NameOnDisk(high_image), TestImage()}},
       high_image + "\nAlpha\n\n",
       prompts + "Finished.\n",
       "",
       0,
       With({{NameOnDisk(high_image), TestImage()}}, Extracted("Alpha", "Alpha", 1))},
      {"a meta text without an end byte gives the whole block",
       {{"img", no_meta_end}},
       "img\nLong\n\n",
       prompts + "Finished.\n",
       "",
       0,
       With({{"img", no_meta_end}}, {{"Long/", ""},
                                     {"Long/meta.txt", long_meta},
                                     {"Long/data.bin", DataBytes(gametype_section_length, 4)},
                                     {"Long/image.bin", DataBytes(image_section_length, 1004)}})},
      {"an existing folder is used, its files replaced, others kept",
       With(image, {{"Alpha/meta.txt", "old and longer than the new meta text? no"},
                    {"Alpha/notes", "mine"}}),
       "img\nAlpha\n\n", prompts + "Finished.\n", "", 0,
       With(image, With(Extracted("Alpha", "Alpha", 1), {{"Alpha/notes", "mine"}}))},
      {"what a run cut short left of the three names goes, and the run says so; the rest stays",
       With(image, cut_short), "img\nAlpha\n\n",
       prompts +
           LeftoversRemoved("\"Alpha/data.bin.partial-a1b2c3\", \"Alpha/image.bin.older-0z0z0z\", "
                            "\"Alpha/meta.txt.older-k3x9qz\"") +
           "Finished.\n",
       "", 0, With(image, With(Extracted("Alpha", "Alpha", 1), not_leftovers))},
  };
  for (const Case& row : rows) RunCase("slotread", row);
}

// A meta text ends at its first byte 0xFF: one in a character of its first line cuts the
// first file short of the name's line, which slotwrite can't take back, and slotread says so
// once the files are out.
TEST(Slotread, WarnsOfAMetaTextThatEndsInItsFirstLine) {
  // Builds the warning for a gametype name and the character that ends the text. As the rows show,
  // a character that fits in one byte is given by number and as itself, one beyond that by its
  // number alone.
  const auto warning = [](const std::string& name, const std::string& character) {
    return "Warning: the meta text of \"" + name +
           "\" ends within its first line, at the character " + character +
           ": a meta text ends at its first byte 0xFF, and that character holds one. \"" + name +
           "/meta.txt\" holds the text up to it. slotwrite can't put back a first line that holds "
           "that character: before you run slotwrite, write the first line, \"Name= \" and the "
           "gametype's name ended by a line end, without it.\n";
  };
  // In UTF-16 little endian this last character is the bytes FF 00, so the meta text ends before
  // it and the expected meta.txt stops after "Caf". The gametype is still found by its four
  // characters, and its folder is named by them.
  const std::string y_name = "Caf\xFF";
  const std::string y_image = Block("") + SampleArea(y_name, 1);
  // U+FF41 in the name: the name holds its low byte, the text ends at its high one.
  const std::string ff41_meta = "\xFF\xFE" + Utf16Le("Name= Ca") + "A\xFF" + Utf16Le("\r\n");
  const std::string data = DataBytes(gametype_section_length, 2);
  const std::string picture = DataBytes(image_section_length, 3);
  const std::string ff41_image =
      Block("") + GametypeArea({"meta.txt", "data.bin", "image.bin"}, ff41_meta, data, picture);
  // After the first line, the text ends there too, and may be put back so.
  const std::string later_meta = MetaText("Tide Run", "Author=Andr\xFF\r\n");
  // The first line is whole here, and the cut falls behind "Author=Andr" in the second. slotwrite
  // can take such a text back, so no warning is due.
  const std::string later_image =
      Block("") + GametypeArea({"meta.txt", "data.bin", "image.bin"}, later_meta, data, picture);
  // The four entries that one extraction adds. The meta text is passed in because it is the part
  // that the end byte shortens; the other two files are the same in both images that use this.
  const auto folder = [&](const std::string& name, const std::string& meta) {
    return Files{{NameOnDisk(name) + "/", ""},
                 {NameOnDisk(name) + "/meta.txt", meta},
                 {NameOnDisk(name) + "/data.bin", data},
                 {NameOnDisk(name) + "/image.bin", picture}};
  };
  // For U+FF41 the expected text is 19 bytes: 2 of the mark, 16 for the eight characters of "Name=
  // Ca", and 0x41, the low byte of the ninth. The byte at index 19 is its high byte 0xFF, where
  // the text ends. The name is read from the low bytes, hence "CaA".
  const Case rows[] = {
      {"\xFF (U+00FF) in the name", {{"img", y_image}}, "img\n" + y_name + "\n\n",
       prompts + warning(y_name, "U+00FF (\"\xFF\")") + "Finished.\n", "", 0,
       With(With({{"img", y_image}}, Extracted(NameOnDisk(y_name), y_name, 1)),
            {{NameOnDisk(y_name) + "/meta.txt", "\xFF\xFE" + Utf16Le("Name= Caf")}})},
      {"U+FF41 in the name", {{"img", ff41_image}}, "img\nCaA\n\n",
       prompts + warning("CaA", "U+FF41") + "Finished.\n", "", 0,
       With({{"img", ff41_image}}, folder("CaA", ff41_meta.substr(0, 19)))},
      {"\xFF after the first line: no warning", {{"img", later_image}}, "img\nTide Run\n\n",
       prompts + "Finished.\n", "", 0,
       With({{"img", later_image}}, folder("Tide Run", MetaText("Tide Run", "Author=Andr")))},
  };
  for (const Case& row : rows) RunCase("slotread", row);
}

// Every row expects status 1 and exactly the files it began with, so a run that made the gametype
// folder first and refused afterwards would fail.
TEST(Slotread, RefusesAndLeavesNothingBehind) {
  const Files image = {{"img", TestImage()}};
  // One erased block and four blocks less their last byte make 81919 bytes. The area starts at
  // 16384 and would end at 81920, one byte past the image. The same missing byte leaves 4 whole
  // blocks for the warning to count.
  std::string outside = Block("") + SampleArea("Cut", 1).substr(0, area_length - 1);
  // A meta text lies one block after the start of its area, so a text at offset 0 puts that start
  // 16384 bytes before the image. The text and three blocks of data are no whole number of blocks,
  // hence the "(3)" in the warning.
  std::string early = MetaText("Early") + DataBytes(3 * bytes_per_block, 1);
  // The file names come out of the image's own bytes. Joined to the gametype folder, "../x" would
  // lead out of it, so the name is checked before a folder is made.
  std::string bad_name = GametypeArea({"meta", "../x", "image"}, MetaText("Bad"), "", "");
  std::string no_name = GametypeArea({"meta", "", "image"}, MetaText("Bad"), "", "");
  // The end of the input counts differently at the two prompts: at the first it is "Bad input.",
  // at the second it is an empty answer, which is searched for as a name and not found.
  const Case rows[] = {
      {"console input ends at once", image, "", "Raw binary image name: \n", "Bad input.\n", 1,
       image},
      {"no such image", image, "nothere\nAlpha\n\n", prompts, "Couldn't open input file.\n", 1,
       image},
      {"an empty image name", image, "\nAlpha\n\n", prompts, "Couldn't open input file.\n", 1,
       image},
      {"a folder as the image", With(image, {{"dir/", ""}}), "dir\nAlpha\n\n", prompts,
       "Couldn't open input file.\n", 1, With(image, {{"dir/", ""}})},
      {"a spaced image name is used as typed", image, " img\nAlpha\n\n", prompts,
       "Couldn't open input file.\n", 1, image},
      {"a name in another letter case", image, "img\nalpha\n\n", prompts, not_found_alpha, 1,
       image},
      {"a trailing space is part of the name", image, "img\nAlpha \n\n", prompts,
       "Couldn't find the gametype \"Alpha \" in the image. The gametypes in the image are:\n"
       "\"Alpha\"\n\"Tide Run\"\n",
       1, image},
      {"input ends at the gametype prompt: the empty name is searched", image, "img", prompts,
       "Couldn't find the gametype \"\" in the image. The gametypes in the image are:\n"
       "\"Alpha\"\n\"Tide Run\"\n",
       1, image},
      {"an empty image",
       {{"img", ""}},
       "img\nAlpha\n\n",
       prompts,
       "Couldn't find the gametype \"Alpha\" in the image. The image holds no gametype.\n",
       1,
       {{"img", ""}}},
      {"an area that runs past the end of the image",
       {{"img", outside}},
       "img\nCut\n\n",
       prompts + "Warning: image file not an even number of blocks. (4)\n",
       "The gametype \"Cut\" doesn't lie whole inside the image: its four blocks would run past "
       "the end of the image.\n",
       1,
       {{"img", outside}}},
      {"an area that would begin before the image",
       {{"img", early}},
       "img\nEarly\n\n",
       prompts + "Warning: image file not an even number of blocks. (3)\n",
       "The gametype \"Early\" doesn't lie whole inside the image: its four blocks would begin "
       "before the image does.\n",
       1,
       {{"img", early}}},
      {"a file name that leaves the folder",
       {{"img", bad_name}},
       "img\nBad\n\n",
       prompts,
       "The image gives the gametype's second file a name that can't be used: \"../x\". A file "
       "name must not be empty, \".\" or \"..\", nor hold a slash, a backslash or a NUL byte.\n",
       1,
       {{"img", bad_name}}},
      {"an empty file name",
       {{"img", no_name}},
       "img\nBad\n\n",
       prompts,
       "The image gives the gametype's second file a name that can't be used: \"\". A file "
       "name must not be empty, \".\" or \"..\", nor hold a slash, a backslash or a NUL byte.\n",
       1,
       {{"img", no_name}}},
      {"a file where the gametype folder would be", With(image, {{"Alpha", "a file"}}),
       "img\nAlpha\n\n", prompts, "Couldn't make the gametype folder \"Alpha\".\n", 1,
       With(image, {{"Alpha", "a file"}})},
  };
  for (const Case& row : rows) RunCase("slotread", row);
}

// A file can't take the place of a folder, and slotread must learn that before it touches the
// first two files: the edited meta text and data are expected back as they were.
TEST(Slotread, WritesNoFileUnlessItCanWriteAllThree) {
  // An earlier extraction, edited since; its third file's name is now taken by a folder.
  const Files before = With({{"img", TestImage()}}, {{"Alpha/", ""},
                                                     {"Alpha/meta.txt", "edited meta"},
                                                     {"Alpha/data.bin", "edited data"},
                                                     {"Alpha/image.bin/", ""}});
  RunCase("slotread", {"the third file's name is taken by a folder", before, "img\nAlpha\n\n",
                       prompts, "Couldn't create the file \"Alpha/image.bin\".\n", 1, before});
}

// The gametype is named "In" and its first file bears the image's own file name, so the path to be
// written is the path being read. The second round does this with a byte above 0x7F in the name,
// where the typed name and the one on disk can differ in bytes.
TEST(Slotread, NeverWritesIntoTheImage) {
  // The image lies in the gametype folder, under the first file's name.
  for (const std::string image_name : {"img", "Bild 5\x80"}) {
    SCOPED_TRACE(image_name);
    const std::string image = GametypeArea({image_name, "data", "pic"}, MetaText("In"), "", "");
    const Files before = {{"In/", ""}, {"In/" + NameOnDisk(image_name), image}};
    RunCase(
        "slotread",
        {"a file that would be the image", before, "In/" + image_name + "\nIn\n\n", prompts,
         "Won't write \"In/" + image_name + "\": it is the raw binary image itself.\n", 1, before});
  }
}

// The guard goes by the first file in the folder. A meta text that names another gametype stops
// the run; one that names the same gametype does not, and neither does a file that is no meta
// text, as a row of Extracts shows.
TEST(Slotread, NeverReplacesTheFilesOfAnotherGametype) {
  const Files image = {{"img", TestImage()}};
  const std::string other = "Won't replace the files of another gametype: the folder ";
  const std::string move_it = "Move or rename the folder, then try again.";
  const Files renamed = With(image, Extracted("Tide Run", "Tide Race", 2));
  // The name holds the single byte 0x1B, but the message is expected to spell it as the four
  // characters \x1B, so that a name can't send control bytes to the console.
  const Files escaped = With(image, Extracted("Alpha", "Al\x1Bpha", 1));
  // The whole file is 28 bytes, the mark and the 13 characters of one line, and the name must
  // still be read from it.
  const Files short_text =
      With(image, {{"Alpha/", ""}, {"Alpha/meta.txt", "\xFF\xFE" + Utf16Le("Name= Other\r\n")}});
  // The folder has no image.bin, so this row also shows that a missing file is made while the two
  // edited ones are replaced.
  const Files edited = With(image, {{"Alpha/", ""},
                                    {"Alpha/meta.txt", MetaText("Alpha", "Description=Mine\r\n")},
                                    {"Alpha/data.bin", "edited"}});
  const Case rows[] = {
      {"a folder whose meta text names another gametype", renamed, "img\nTide Run\n\n", prompts,
       other +
           "\"Tide Run\" holds \"Tide Race\" (its first file, \"Tide Run/meta.txt\", is that "
           "gametype's meta text). " +
           move_it + "\n",
       1, renamed},
      {"the gametype it holds, its control bytes escaped", escaped, "img\nAlpha\n\n", prompts,
       other +
           "\"Alpha\" holds \"Al\\x1Bpha\" (its first file, \"Alpha/meta.txt\", is that "
           "gametype's meta text). " +
           move_it + "\n",
       1, escaped},
      {"a meta text shorter than the scan's reach", short_text, "img\nAlpha\n\n", prompts,
       other +
           "\"Alpha\" holds \"Other\" (its first file, \"Alpha/meta.txt\", is that "
           "gametype's meta text). " +
           move_it + "\n",
       1, short_text},
      {"the same gametype's edited files are replaced", edited, "img\nAlpha\n\n",
       prompts + "Finished.\n", "", 0, With(image, Extracted("Alpha", "Alpha", 1))},
  };
  for (const Case& row : rows) RunCase("slotread", row);

  // Windows gives a name in another letter case, or with a dot at its end, the same folder.
  const std::string cased = TestImage() + SampleArea("TIDE RUN", 3) + SampleArea("Tide Run.", 4);
  const Files extracted = With({{"img", cased}}, Extracted("Tide Run", "Tide Run", 2));
  for (const std::string name : {"TIDE RUN", "Tide Run."}) {
    const std::string input = "img\n" + name + "\n\n";
    // On Linux each of these names is a folder of its own, so the extraction succeeds beside "Tide
    // Run". For a Windows program the path leads into the existing folder, whose meta text names
    // another gametype, so the run is refused with a sentence more on how Windows compares names.
    if (!UnderLauncher()) {
      RunCase("slotread",
              {"a folder of its own on Linux", extracted, input, prompts + "Finished.\n", "", 0,
               With(extracted, Extracted(name, name, name == "TIDE RUN" ? 3 : 4))});
      continue;
    }
    RunCase(
        "slotread",
        {"one folder on Windows", extracted, input, prompts,
         other + "\"" + name + "\" holds \"Tide Run\" (its first file, \"" + name +
             "/meta.txt\", is that gametype's meta text). " + move_it + " Windows takes \"" + name +
             "\" and \"Tide Run\" for one folder: it ignores letter case and the dots and "
             "spaces at the end of a name.\n",
         1, extracted});
  }
}

TEST(Slotread, TakesAnswersWithoutTheCarriageReturnOfAWindowsConsole) {
  // Text mode turns CR LF into LF as the answers are read. Linux has no such step, so there is
  // nothing to try there.
  if (!UnderLauncher()) GTEST_SKIP() << "only a Windows program reads its console in text mode";
  const Files image = {{"img", TestImage()}};
  RunCase("slotread",
          {"lines end with CR LF", image, "img\r\nAlpha\r\n\r\n", prompts + "Finished.\n", "", 0,
           With(image, Extracted("Alpha", "Alpha", 1))});
}

// Links, devices and file modes are Linux matters, and Wine runs only as the owner of
// its prefix, so these cases mean nothing to a Windows program under it.
class SlotreadOnLinux : public OnLinuxTest {};

// The link stands where the first file would go, so the path to be written and the image's path
// differ in their text and still lead to one file. Comparing the paths as text would not find that
// out.
TEST_F(SlotreadOnLinux, NeverWritesThroughALinkIntoTheImage) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    const std::string image = TestImage();
    const std::string folder = MakeTempFolder();
    PutFiles(folder, {{"img", image}, {"Alpha/", ""}});
    if (hard) {
      fs::create_hard_link(folder + "/img", folder + "/Alpha/meta.txt");
    } else {
      // A symbolic link's target is followed from the folder that holds the link, here "Alpha",
      // hence the "../".
      fs::create_symlink("../img", folder + "/Alpha/meta.txt");
    }
    const Outcome outcome = RunProgram("slotread", folder, "img\nAlpha\n\n");
    EXPECT_EQ("Won't write \"Alpha/meta.txt\": it is the raw binary image itself.\n", outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(image, ReadWholeFile(folder + "/img"));
    fs::remove_all(folder);
  }
}

// As root every file is writable; these run slotread as an unprivileged user.
class SlotreadAsUser : public SlotreadOnLinux {
 protected:
  // A skip in the base SetUp returns from that function alone, so it has to be asked about here
  // before going on. The folder is then opened to all users, as the run under another user must
  // make "Alpha" in it.
  void SetUp() override {
    SlotreadOnLinux::SetUp();
    if (IsSkipped()) return;
    chmod(folder_.c_str(), 0777);
  }
};

TEST_F(SlotreadAsUser, ReadsAReadOnlyImage) {
  PutFiles(folder_, {{"img", TestImage()}});
  // Reading is all that slotread needs of the image, so mode 0444 must do. slotwrite refuses an
  // image like that.
  chmod((folder_ + "/img").c_str(), 0444);
  const Outcome outcome = RunProgram("slotread", folder_, "img\nAlpha\n\n", true);
  EXPECT_EQ(prompts + "Finished.\n", outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", DiffFiles(With({{"img", TestImage()}}, Extracted("Alpha", "Alpha", 1)),
                          FilesIn(folder_)));
}

TEST_F(SlotreadAsUser, AFolderThatMayNotBeWrittenIsReported) {
  PutFiles(folder_, {{"img", TestImage()}});
  // With 0555 the user can enter the folder and read the image but can't create anything, so the
  // run gets as far as making the gametype folder.
  chmod(folder_.c_str(), 0555);
  const Outcome outcome = RunProgram("slotread", folder_, "img\nAlpha\n\n", true);
  // The mode goes back as soon as the run is over, so that the folder can be emptied afterwards.
  chmod(folder_.c_str(), 0777);
  EXPECT_EQ("Couldn't make the gametype folder \"Alpha\".\n", outcome.err);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ("", DiffFiles({{"img", TestImage()}}, FilesIn(folder_)));
}

// With console input held open, each wait must really wait.
class SlotreadWaits : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    PutFiles(folder_, {{"img", TestImage()}});
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string folder_;
};

TEST_F(SlotreadWaits, ForTheLastKeyAfterFinished) {
  Session session = Start("slotread", folder_);
  // Two answers and no third line: after "Finished." the program has nothing left to read and must
  // stay. The files are compared while it waits, so they have to be complete before the key is
  // pressed.
  Send(session, "img\nAlpha\n");
  ASSERT_TRUE(WaitForOut(session, "Finished.\n"));
  EXPECT_TRUE(KeepsRunning(session));
  EXPECT_EQ("", DiffFiles(With({{"img", TestImage()}}, Extracted("Alpha", "Alpha", 1)),
                          FilesIn(folder_)));
  Send(session, "\n");
  EXPECT_TRUE(Ends(session));
  const Outcome outcome = Close(session);
  EXPECT_EQ(prompts + "Finished.\n", outcome.out);
  EXPECT_EQ(0, outcome.status);
}

TEST_F(SlotreadWaits, ForOneMoreLineBeforeAnErrorAndAKeyAfterIt) {
  Session session = Start("slotread", folder_);
  // The image name is wrong, but slotread takes one more whole line before it says so. "half a
  // line" has no line end yet, so the error text is still empty; " ends here" with its line end
  // brings the message. After that a single key without a line end is enough.
  Send(session, "nothere\nAlpha\n");
  ASSERT_TRUE(WaitForOut(session, prompts));
  EXPECT_TRUE(KeepsRunning(session));
  Send(session, "half a line");
  EXPECT_TRUE(KeepsRunning(session));
  EXPECT_EQ("", session.outcome.err);
  Send(session, " ends here\n");
  ASSERT_TRUE(WaitForErr(session, "Couldn't open input file.\n"));
  EXPECT_TRUE(KeepsRunning(session));
  Send(session, "k");
  EXPECT_TRUE(Ends(session));
  const Outcome outcome = Close(session);
  EXPECT_EQ("Couldn't open input file.\n", outcome.err);
  EXPECT_EQ(1, outcome.status);
}

// With the answers on the command line no line was typed, so none is taken before the
// message: it shows with console input open and empty, and one key ends the run.
TEST_F(SlotreadWaits, WithItsAnswersGivenShowsAnErrorAtOnceThenWaitsForOneKey) {
  const std::string not_found =
      "Couldn't find the gametype \"Nope\" in the image. The gametypes in the image are:\n"
      "\"Alpha\"\n\"Tide Run\"\n";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string typed;  // before the message
    std::string err;
  } rows[] = {
      {"both answers given", {"img", "Nope"}, "", not_found},
      {"an image that can't be opened", {"nothere", "Alpha"}, "", "Couldn't open input file.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The arguments stand for both answers. `typed` is empty in both rows, so nothing has been
    // sent when the message is awaited, and the one line end sent later is the key.
    Session session = Start("slotread", folder_, false, row.arguments);
    Send(session, row.typed);
    ASSERT_TRUE(WaitForErr(session, row.err));
    EXPECT_TRUE(KeepsRunning(session));
    Send(session, "\n");
    EXPECT_TRUE(Ends(session));
    const Outcome outcome = Close(session);
    EXPECT_EQ(row.err, outcome.err);
    EXPECT_EQ(1, outcome.status);
  }
}

// Past 4 GiB, where 32-bit offsets wrap. The image is sparse and takes no disk space, but
// slotread reads all of it, so these run apart from the quick tests (ctest label "large").
TEST(LargeSlotread, ExtractsAGametypePastFourGiB) {
  constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
  // Zeros up to it, and its mark's first line cut by the end of a scan block.
  const std::uint64_t area_start = four_gib + scan_block_length - bytes_per_block - 30;
  // The area's meta text starts one block after area_start, which is 30 bytes before four_gib +
  // scan_block_length. An offset cut to 32 bits would lead to the same place 4 GiB lower, where
  // the image holds zeros. The size is a whole number of blocks, so no warning is expected.
  const std::uint64_t image_size = four_gib + 2 * scan_block_length;
  const std::string area = SampleArea("Far", 1);
  const std::string folder = MakeTempFolder();
  const std::string image_path = folder + "/img";
  ASSERT_TRUE(WriteSparseFile(image_path, image_size, area_start, area));
  // The image lies outside the run's folder, so that the folder can be read back whole.
  PutFiles(folder, {{"run/", ""}});

  const Outcome outcome = RunProgram("slotread", folder + "/run", "../img\nFar\n\n");
  EXPECT_EQ(prompts + "Finished.\n", outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", DiffFiles(Extracted("Far", "Far", 1), FilesIn(folder + "/run")));
  EXPECT_EQ(image_size, fs::file_size(image_path));
  std::ifstream image(image_path, std::ios::binary);
  // Only the area is read back and compared. Together with the file size above, this shows the
  // image kept without reading 4 GiB again.
  image.seekg(static_cast<std::streamoff>(area_start));
  std::string kept(area.size(), '\0');
  image.read(&kept[0], static_cast<std::streamsize>(kept.size()));
  EXPECT_EQ(area, kept);
  fs::remove_all(folder);
}

}  // namespace
