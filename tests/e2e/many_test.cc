// slotread and slotwrite on several gametypes in one run, end to end: slotread IMAGE GAMETYPE
// GAMETYPE..., slotread IMAGE --all and slotwrite IMAGE GAMETYPE GAMETYPE..., their lines,
// their messages, and every byte that they leave on disk.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The namespace's constants are built from top to bottom, and later ones are joined from earlier
// ones, as all_prompt is from image_prompt. A constant moved above one that it uses would read a
// string not yet constructed.
const std::string image_prompt = "Raw binary image name: \n";
const std::string gametype_prompt = "Vela Gametype name: \n";

// Erased storage, three gametypes with unrelated data between, the last in the image's last
// four blocks.
std::string TestImage() {
  // An area takes four blocks, so the block numbers in the expected lines follow from this order:
  // erased block 0, Alpha 1 to 4, unrelated data 5, Tide Run 6 to 9, Copper Crown 10 to 13. Adding
  // or resizing a piece here shifts the numbers 1, 6, 10 and 14 used in the tests below.
  return Block("") + SampleArea("Alpha", 1) + Block(DataBytes(bytes_per_block, 9)) +
         SampleArea("Tide Run", 2) + SampleArea("Copper Crown", 3);
}
const Files image = {{"img", TestImage()}};
// The last number has to be the one given to SampleArea for the same gametype, since it ties the
// expected files to that area's sample contents.
const Files alpha = Extracted("Alpha", "Alpha", 1);
const Files tide_run = Extracted("Tide Run", "Tide Run", 2);
const Files copper_crown = Extracted("Copper Crown", "Copper Crown", 3);

// The dialogue of a run given the image and the gametypes on its command line: each answer
// shown after its question.
std::string Answered(const std::vector<std::string>& gametypes) {
  // The image is asked for once and the gametype question comes again for each name, repeats and
  // unknown names included, so the list is passed just as it stood on the command line.
  std::string shown = image_prompt + "img\n";
  for (const std::string& gametype : gametypes) shown += gametype_prompt + gametype + "\n";
  return shown;
}

// The block is the first of the gametype's four, not the one with its meta text, which lies one
// block further on. Name and folder are the same text here, so this serves only runs that extract
// into the current folder under the gametype's own name.
std::string WentInto(const std::string& name, int block) {
  return "\"" + name + "\" at block " + std::to_string(block) + " went into the folder \"" + name +
         "\".\n";
}

// Ends the error of a slotread run that was refused before it touched a folder. A run that fails
// partway ends with an account of what was done and what was not begun instead.
const std::string nothing_made = "No gametype folder was made or changed.\n";
// In image order, whatever the order of the names asked for.
const std::string held_names = "\"Alpha\"\n\"Tide Run\"\n\"Copper Crown\"\n";

TEST(SlotreadSeveral, TakesEachOutIntoItsFolderOrChangesNothing) {
  // An older extraction of Alpha, edited since: a run that refuses keeps it.
  const Files older_alpha = {{"Alpha/", ""}, {"Alpha/meta.txt", "edited"}};
  // The folder's name matches, but its meta text names Tide Race, and that is what makes the run
  // refuse. The text "edited" in older_alpha names no other gametype, so a run that succeeds
  // replaces it.
  const Files another_in_tide_run = {{"Tide Run/", ""},
                                     {"Tide Run/meta.txt", MetaText("Tide Race")}};
  // The last member of a row is the whole folder after the run. Refused rows repeat their starting
  // files there, so a stray new folder or a changed byte shows up as well as a wrong message. In
  // the refusal over Tide Run, Alpha comes first and could have been written, yet it must not
  // appear: the folders are checked before the first one is made.
  const ArgumentsCase rows[] = {
      {"in image order, the last in the image's last blocks",
       image,
       {"img", "Alpha", "Tide Run", "Copper Crown"},
       "\n",
       true,
       Answered({"Alpha", "Tide Run", "Copper Crown"}) + WentInto("Alpha", 1) +
           WentInto("Tide Run", 6) + WentInto("Copper Crown", 10) + "Finished.\n",
       "",
       0,
       With(With(With(image, alpha), tide_run), copper_crown)},
      {"out of image order, each line in the order given",
       With(image, older_alpha),
       {"img", "Copper Crown", "Alpha"},
       "\n",
       true,
       Answered({"Copper Crown", "Alpha"}) + WentInto("Copper Crown", 10) + WentInto("Alpha", 1) +
           "Finished.\n",
       "",
       0,
       With(With(image, alpha), copper_crown)},
      {"a name given twice is taken once",
       image,
       {"img", "Tide Run", "Alpha", "Tide Run"},
       "\n",
       true,
       Answered({"Tide Run", "Alpha", "Tide Run"}) + WentInto("Tide Run", 6) +
           WentInto("Alpha", 1) + "Finished.\n",
       "",
       0,
       With(With(image, alpha), tide_run)},
      {"what a cut run left in a folder goes, and the run says so",
       With(image, {{"Alpha/", ""}, {"Alpha/data.bin.partial-a1b2c3", "unfinished"}}),
       {"img", "Tide Run", "Alpha"},
       "\n",
       true,
       Answered({"Tide Run", "Alpha"}) + WentInto("Tide Run", 6) +
           LeftoversRemoved("\"Alpha/data.bin.partial-a1b2c3\"") + WentInto("Alpha", 1) +
           "Finished.\n",
       "",
       0,
       With(With(image, alpha), tide_run)},
      {"a name not found: no folder changes",
       With(image, older_alpha),
       {"img", "Alpha", "Nope"},
       "\n",
       true,
       Answered({"Alpha", "Nope"}),
       "Couldn't find the gametype \"Nope\" in the image. The gametypes in the image are:\n" +
           held_names + nothing_made,
       1,
       With(image, older_alpha)},
      {"two names not found",
       image,
       {"img", "Nope", "Alpha", "Omega"},
       "\n",
       true,
       Answered({"Nope", "Alpha", "Omega"}),
       "Couldn't find the gametypes \"Nope\", \"Omega\" in the image. The gametypes in the image "
       "are:\n" +
           held_names + nothing_made,
       1,
       image},
      {"a folder that holds another gametype is refused before any folder is touched",
       With(image, another_in_tide_run),
       {"img", "Alpha", "Tide Run"},
       "\n",
       true,
       Answered({"Alpha", "Tide Run"}),
       "Won't replace the files of another gametype: the folder \"Tide Run\" holds \"Tide Race\" "
       "(its first file, \"Tide Run/meta.txt\", is that gametype's meta text). Move or rename "
       "the folder, then try again.\n" +
           nothing_made,
       1,
       With(image, another_in_tide_run)},
  };
  for (const ArgumentsCase& row : rows) RunArgumentsCase("slotread", row);
}

TEST(SlotreadSeveral, AFolderThatCantBeWrittenLeavesThoseBeforeItDone) {
  // Tide Run's third file can't be created: a folder has its name.
  const Files blocked_tide_run = {
      {"Tide Run/", ""}, {"Tide Run/meta.txt", "older"}, {"Tide Run/image.bin/", ""}};
  // The three rows put the failure in the middle, at the start and at the end of the order given,
  // since the message words each differently: "done before it" or "no gametype was done before
  // it", and "not begun" or "none was to come after it". Lines for folders already done stay on
  // standard output, while the failure goes to standard error with status 1.
  const ArgumentsCase rows[] = {
      {"the second of three",
       With(image, blocked_tide_run),
       {"img", "Alpha", "Tide Run", "Copper Crown"},
       "\n",
       true,
       Answered({"Alpha", "Tide Run", "Copper Crown"}) + WentInto("Alpha", 1),
       "Couldn't create the file \"Tide Run/image.bin\".\nThis came while \"Tide Run\" was taken "
       "out; done before it, each folder whole: \"Alpha\"; not begun, each folder as it was: "
       "\"Copper Crown\".\n",
       1,
       With(With(image, blocked_tide_run), alpha)},
      {"the first, a file where its folder would be",
       With(image, {{"Alpha", "a file"}}),
       {"img", "Alpha", "Tide Run", "Copper Crown"},
       "\n",
       true,
       Answered({"Alpha", "Tide Run", "Copper Crown"}),
       "Couldn't make the gametype folder \"Alpha\".\nThis came while \"Alpha\" was taken out; no "
       "gametype was done before it; not begun, each folder as it was: \"Tide Run\" and \"Copper "
       "Crown\".\n",
       1,
       With(image, {{"Alpha", "a file"}})},
      {"the last",
       With(image, {{"Alpha", "a file"}}),
       {"img", "Copper Crown", "Tide Run", "Alpha"},
       "\n",
       true,
       Answered({"Copper Crown", "Tide Run", "Alpha"}) + WentInto("Copper Crown", 10) +
           WentInto("Tide Run", 6),
       "Couldn't make the gametype folder \"Alpha\".\nThis came while \"Alpha\" was taken out; "
       "done before it, each folder whole: \"Copper Crown\" and \"Tide Run\"; none was to come "
       "after it.\n",
       1,
       With(With(With(image, {{"Alpha", "a file"}}), copper_crown), tide_run)},
  };
  for (const ArgumentsCase& row : rows) RunArgumentsCase("slotread", row);
}

// Windows gives names that differ only in letter case one folder: the second would replace
// the first one's files.
TEST(SlotreadSeveral, TwoNamesOfOneFolderOnWindowsAreRefused) {
  // TestImage fills blocks 0 to 13, so the added ALPHA begins at block 14. Its sample number 4
  // differs from Alpha's 1, so files taken from the wrong one of the two would be noticed.
  const Files cased = {{"img", TestImage() + SampleArea("ALPHA", 4)}};
  const std::vector<std::string> arguments = {"img", "Alpha", "ALPHA"};
  // The same command has two right outcomes. Without the launcher the file system tells the two
  // names apart and both are extracted; under it the run has to be refused.
  if (!UnderLauncher()) {
    RunArgumentsCase("slotread", {"two folders on Linux", cased, arguments, "\n", true,
                                  Answered({"Alpha", "ALPHA"}) + WentInto("Alpha", 1) +
                                      WentInto("ALPHA", 14) + "Finished.\n",
                                  "", 0, With(With(cased, alpha), Extracted("ALPHA", "ALPHA", 4))});
    return;
  }
  // Neither folder exists beforehand, so the refusal comes from comparing the names given, and the
  // files afterwards are those from before, without even the first folder.
  RunArgumentsCase(
      "slotread",
      {"one folder on Windows", cased, arguments, "\n", true, Answered({"Alpha", "ALPHA"}),
       "The gametypes \"Alpha\" and \"ALPHA\" would have one folder: Windows takes \"Alpha\" and "
       "\"ALPHA\" for one folder, for it ignores letter case and the dots and spaces at the end "
       "of a name. Take one of them out in another folder. No gametype folder was made or "
       "changed.\n",
       1, cased});
}

// The image for --all: a gametype taken, one whose name can't be a folder, a repeated name,
// one whose file name can't be used, and one in the image's last blocks.
std::string MixedImage() {
  // The areas begin at blocks 1, 5, 9, 13 and 17, and the image ends after block 20, 21 blocks in
  // all. The two Alphas have different sample numbers, 1 and 3, so the extracted files show which
  // of them was taken.
  return Block("") + SampleArea("Alpha", 1) + SampleArea("Dot/Slash", 2) + SampleArea("Alpha", 3) +
         GametypeArea({"meta.txt", "../x", "image.bin"}, MetaText("Bad Files"), "", "") +
         SampleArea("Last", 4);
}

// With --all there is no gametype question, so the lines about the gametypes follow the image's
// name directly.
const std::string all_prompt = image_prompt + "img\n";
// One rule covers both the folder name and the file names stored in the image, so both messages
// below end with this text.
const std::string not_one_name =
    " must not be empty, \".\" or \"..\", nor hold a slash, a backslash or a NUL byte.";
// This message and the two after it carry the block numbers of MixedImage and hold only for that
// image, alone or behind a header.
const std::string dot_slash_left_out =
    "\"Dot/Slash\" at block 5 is left out. Won't use \"Dot/Slash\" as the gametype folder: it must "
    "be one folder in the current folder, so its name" +
    not_one_name + "\n";
const std::string repeat_left_out =
    "\"Alpha\" at block 9 is left out. An earlier gametype has this name, and slotread takes the "
    "first.\n";
const std::string bad_files_left_out =
    "\"Bad Files\" at block 13 is left out. The image gives the gametype's second file a name "
    "that can't be used: \"../x\". A file name" +
    not_one_name + "\n";

// Unlike a run with named gametypes, --all treats a gametype it can't take as a line on standard
// output and goes on. Each row therefore expects an empty standard error and status 0, even where
// no folder was written.
TEST(SlotreadAll, TakesOutTheFirstOfEachNameAndTellsWhyTheOthersAreLeftOut) {
  const Files mixed = {{"img", MixedImage()}};
  // Last sits in blocks 17 to 20, the image's end, so taking it out shows that the scan goes on
  // past the unusable gametypes and reaches the final area.
  const Files last = Extracted("Last", "Last", 4);
  // A meta text lies in the second block of its area. Early's is in block 0, so its area would
  // have to begin at block -1. Mid fills blocks 1 to 4. Cut begins at block 5 and needs blocks 5
  // to 8, but only 5 and 6 are kept, enough to hold its meta text and so to be found.
  const std::string outside = Block(MetaText("Early")) + SampleArea("Mid", 1) +
                              SampleArea("Cut", 2).substr(0, 2 * bytes_per_block);
  // Makes the first Alpha fail on its folder. The second Alpha is still left out as a repeat in
  // that row: a name counts as taken by its first gametype even when that one couldn't be written.
  const Files another_in_alpha = {{"Alpha/", ""}, {"Alpha/meta.txt", MetaText("Other")}};
  // There is no meta text here, so the folder isn't refused as another gametype's. The failure
  // comes only when image.bin can't be created over a folder of that name, and the expected files
  // show that nothing of the attempt stays.
  const Files blocked_alpha = {{"Alpha/", ""}, {"Alpha/image.bin/", ""}};
  // Bytes put before the image to make the disk's backup. They throw the file's size off a whole
  // number of blocks, hence the warning with 21, the blocks of MixedImage, while the reported
  // positions stay 1 to 17 because they count from the image inside.
  const std::string header = DataBytes(whx_header_size, 7);
  const ArgumentsCase rows[] = {
      {"repeated and unusable names, and a gametype in the image's last blocks",
       mixed,
       {"img", "--all"},
       "\n",
       true,
       all_prompt + WentInto("Alpha", 1) + dot_slash_left_out + repeat_left_out +
           bad_files_left_out + WentInto("Last", 17) +
           "2 gametypes went into their folders, 3 left out.\nFinished.\n",
       "",
       0,
       With(With(mixed, alpha), last)},
      {"areas that don't lie whole",
       {{"img", outside}},
       {"img", "--all"},
       "\n",
       true,
       all_prompt +
           "\"Early\", its meta text at block 0, is left out. The gametype \"Early\" doesn't lie "
           "whole inside the image: its four blocks would begin before the image does.\n" +
           WentInto("Mid", 1) +
           "\"Cut\" at block 5 is left out. The gametype \"Cut\" doesn't lie whole inside the "
           "image: its four blocks would run past the end of the image.\n"
           "1 gametype went into its folder, 2 left out.\nFinished.\n",
       "",
       0,
       With({{"img", outside}}, Extracted("Mid", "Mid", 1))},
      {"folders that can't be written are left out, and the rest go on",
       With(mixed, With(another_in_alpha, {{"Last", "a file"}})),
       {"img", "--all"},
       "\n",
       true,
       all_prompt +
           "\"Alpha\" at block 1 is left out. Won't replace the files of another gametype: the "
           "folder \"Alpha\" holds \"Other\" (its first file, \"Alpha/meta.txt\", is that "
           "gametype's meta text). Move or rename the folder, then try again.\n" +
           dot_slash_left_out + repeat_left_out + bad_files_left_out +
           "\"Last\" at block 17 is left out. Couldn't make the gametype folder \"Last\".\n"
           "No gametype went into a folder, 5 left out.\nFinished.\n",
       "",
       0,
       With(mixed, With(another_in_alpha, {{"Last", "a file"}}))},
      {"a file that can't be created",
       With(mixed, blocked_alpha),
       {"img", "--all"},
       "\n",
       true,
       all_prompt +
           "\"Alpha\" at block 1 is left out. Couldn't create the file \"Alpha/image.bin\".\n" +
           dot_slash_left_out + repeat_left_out + bad_files_left_out + WentInto("Last", 17) +
           "1 gametype went into its folder, 4 left out.\nFinished.\n",
       "",
       0,
       With(With(mixed, blocked_alpha), last)},
      {"the disk's backup, told in the blocks of the image inside it",
       {{"b", header + MixedImage()}},
       {"b", "--all"},
       "\n",
       true,
       image_prompt + "b\nWarning: image file not an even number of blocks. (21)\n" +
           WentInto("Alpha", 1) + dot_slash_left_out + repeat_left_out + bad_files_left_out +
           WentInto("Last", 17) + "2 gametypes went into their folders, 3 left out.\nFinished.\n",
       "",
       0,
       With(With({{"b", header + MixedImage()}}, alpha), last)},
      {"an image of no gametype",
       {{"img", Block("")}},
       {"img", "--all"},
       "\n",
       true,
       all_prompt + "The image holds no gametype.\nFinished.\n",
       "",
       0,
       {{"img", Block("")}}},
  };
  for (const ArgumentsCase& row : rows) RunArgumentsCase("slotread", row);
}

// On Windows the second of two names that differ in letter case finds its folder holding
// the first: it is left out.
TEST(SlotreadAll, LeavesOutANameWhoseFolderOnWindowsHoldsAnEarlierOne) {
  // Tide Run takes blocks 1 to 4 and TIDE RUN 5 to 8. The sample numbers 2 and 3 tell their files
  // apart.
  const Files cased = {{"img", Block("") + SampleArea("Tide Run", 2) + SampleArea("TIDE RUN", 3)}};
  const std::string tide_run_line = WentInto("Tide Run", 1);
  // When nothing is left out, the count line has no "left out" part, which is why this total ends
  // differently from the others.
  if (!UnderLauncher()) {
    RunArgumentsCase("slotread",
                     {"two folders on Linux",
                      cased,
                      {"img", "--all"},
                      "\n",
                      true,
                      all_prompt + tide_run_line + WentInto("TIDE RUN", 5) +
                          "2 gametypes went into their folders.\nFinished.\n",
                      "",
                      0,
                      With(With(cased, tide_run), Extracted("TIDE RUN", "TIDE RUN", 3))});
    return;
  }
  // Here the clash isn't refused before the run starts: the first gametype is written, and the
  // second then finds a meta text naming Tide Run in what Windows takes for its folder. The result
  // must hold the first one's files unchanged.
  RunArgumentsCase(
      "slotread",
      {"one folder on Windows",
       cased,
       {"img", "--all"},
       "\n",
       true,
       all_prompt + tide_run_line +
           "\"TIDE RUN\" at block 5 is left out. Won't replace the files of another gametype: the "
           "folder \"TIDE RUN\" holds \"Tide Run\" (its first file, \"TIDE RUN/meta.txt\", is that "
           "gametype's meta text). Move or rename the folder, then try again. Windows takes "
           "\"TIDE RUN\" and \"Tide Run\" for one folder: it ignores letter case and the dots and "
           "spaces at the end of a name.\n1 gametype went into its folder, 1 left "
           "out.\nFinished.\n",
       "",
       0,
       With(cased, tide_run)});
}

// The folders of TestImage's gametypes, each edited: a byte of Alpha's second file, a shorter
// meta text for Tide Run, and Copper Crown renamed, its third file emptied.
Files EditedFolders() {
  // The folders keep the names that the image knows the gametypes by. That matters for Copper
  // Crown, whose new name stands only in its meta text: slotwrite is still asked for it by the old
  // one.
  Files folders = With(With(alpha, tide_run), copper_crown);
  std::string& data = folders["Alpha/data.bin"];
  // Flipping one bit changes the byte whatever the sample data holds, so the edit can't turn out
  // to be no edit.
  data[10] = static_cast<char>(data[10] ^ 0x40);
  folders["Tide Run/meta.txt"] = MetaText("Tide Run", "Description=Short\r\n");
  folders["Copper Crown/meta.txt"] = MetaText("Copper Crest");
  folders["Copper Crown/image.bin"] = "";
  return folders;
}

// Compares one run over three gametypes with three runs over one each, chained through their new
// versions. This needs no expected image written by hand, but it relies on single runs being
// right.
TEST(SlotwriteSeveral, GivesWhatSlotwriteRunForEachInTurnGives) {
  const std::string header = DataBytes(whx_header_size, 7);
  // The second order puts the image's last gametype first, so the result is also shown not to
  // depend on the order of the names.
  const std::vector<std::vector<std::string>> orders = {{"Alpha", "Tide Run", "Copper Crown"},
                                                        {"Copper Crown", "Alpha", "Tide Run"}};
  for (const std::string input : {TestImage(), header + TestImage()}) {
    for (const std::vector<std::string>& order : orders) {
      // The first name is enough to tell the two orders apart, and only the input with the header
      // is longer than TestImage.
      SCOPED_TRACE(order[0] + (input.size() > TestImage().size() ? ", the backup" : ""));
      const std::string folder = MakeTempFolder();
      PutFiles(folder, With({{"img", input}}, EditedFolders()));
      std::vector<std::string> arguments = {"img"};
      arguments.insert(arguments.end(), order.begin(), order.end());
      const Outcome several = RunProgram("slotwrite", folder, "\n", false, arguments);
      EXPECT_EQ("", several.err);
      EXPECT_EQ(0, several.status);
      // Read before the single runs begin: the first of them works on img too, so its new version
      // has this same name, and the file is then renamed away.
      const std::string once = ReadWholeFile(folder + "/New version of img");
      // Without this, two kinds of run that both dropped the edits would agree with each other and
      // pass.
      EXPECT_NE(input, once);
      // The same edits, one slotwrite run for each, each one's new version the next one's
      // image.
      std::string chained = "img";
      for (const std::string& gametype : order) {
        // With no arguments the program takes its answers from standard input: the image, the
        // gametype and a last line. A failed step ends the test here, since the next one needs the
        // file that it makes.
        const Outcome single = RunProgram("slotwrite", folder, chained + "\n" + gametype + "\n\n");
        ASSERT_EQ(0, single.status) << single.err;
        const std::string next = "step " + gametype;
        // Each new version gets a name of its own, such as "step Alpha", and becomes the next
        // run's image. The edits pile up along the chain instead of each starting from img again.
        fs::rename(folder + "/New version of " + chained, folder + "/" + next);
        chained = next;
      }
      // Compared inside EXPECT_TRUE, so that a mismatch prints the short message and not two whole
      // images.
      EXPECT_TRUE(once == ReadWholeFile(folder + "/" + chained)) << "the new versions differ";
      fs::remove_all(folder);
    }
  }
}

TEST(SlotwriteSeveral, RefusesBeforeAnythingIsWritten) {
  const Files folders = With(With(With(image, alpha), tide_run), copper_crown);
  const Files one_name = With(folders, {{"Tide Run/meta.txt", MetaText("Alpha")}});
  const Files earlier_name = With(folders, {{"Copper Crown/meta.txt", MetaText("Tide Run")}});
  const Files later_name = With(folders, {{"Alpha/meta.txt", MetaText("Tide Run")}});
  const Files cut = With(folders, {{"Tide Run/data.bin.partial-a1b2c3", "unfinished"}});
  Files no_tide_run = With(image, With(alpha, copper_crown));
  const std::vector<std::string> all_three = {"img", "Alpha", "Tide Run", "Copper Crown"};
  const std::string answered = Answered({"Alpha", "Tide Run", "Copper Crown"});
  const ArgumentsCase rows[] = {
      {"a name not found",
       folders,
       {"img", "Alpha", "Nope"},
       "\n",
       true,
       Answered({"Alpha", "Nope"}),
       "Couldn't find the gametype \"Nope\" in the image. The gametypes in the image are:\n" +
           held_names,
       1,
       folders},
      {"two first files that name one gametype", one_name, all_three, "\n", true, answered,
       "The first files \"Alpha/meta.txt\" and \"Tide Run/meta.txt\" both name the gametype "
       "\"Alpha\": slotread and slotwrite would find only the first of the two by that name in "
       "the new version. Give each gametype a name of its own in its first line. Nothing was "
       "written.\n",
       1, one_name},
      {"a rename to the name of an earlier gametype not put back",
       earlier_name,
       {"img", "Alpha", "Copper Crown"},
       "\n",
       true,
       Answered({"Alpha", "Copper Crown"}),
       "The gametype's first file \"Copper Crown/meta.txt\" renames the gametype to \"Tide "
       "Run\", which the earlier gametype at block 6 has: slotread and slotwrite take the first "
       "gametype of a name, so they would find that one by it and not this one. Pick another "
       "name for the file's first line. Nothing was written.\n",
       1,
       earlier_name},
      {"a rename to the name of a gametype between those put back, not put back",
       later_name,
       {"img", "Alpha", "Copper Crown"},
       "\n",
       true,
       Answered({"Alpha", "Copper Crown"}),
       "The gametype's first file \"Alpha/meta.txt\" renames the gametype to \"Tide Run\", "
       "which the gametype at block 6, after it, has: slotread and slotwrite take the first "
       "gametype of a name, so they would find this one by it, and that one could no longer be "
       "taken out or put back. Pick another name for the file's first line. Nothing was "
       "written.\n",
       1,
       later_name},
      {"a folder that a cut slotread run left", cut, all_three, "\n", true, answered,
       "The gametype folder \"Tide Run\" holds \"Tide Run/data.bin.partial-a1b2c3\", left behind "
       "by a slotread run (a run cut short by a power cut or a forced kill leaves such files), so "
       "its three files may not belong together. Run slotread again as it was run, on the same "
       "image and gametype: it puts the three files in place and removes those. Nothing was "
       "written.\n",
       1, cut},
      {"a folder that is missing", no_tide_run, all_three, "\n", true,
       answered + "Tide Run/meta.txt\n",
       "Couldn't open the first file of the gametype; make sure the directory and file both "
       "exist.\n",
       1, no_tide_run},
  };
  for (const ArgumentsCase& row : rows) RunArgumentsCase("slotwrite", row);
}

// Forty gametypes put back under a limit of 32 open files: each folder's files are open only
// while they are read, and again at the end, one at a time.
TEST(SlotwriteSeveral, HoldsAFewFilesOpenWhateverTheNumberOfGametypes) {
  if (UnderLauncher()) GTEST_SKIP() << "Wine opens many files of its own";
  std::string big = Block("");
  Files folders;
  std::vector<std::string> arguments = {"img"};
  for (unsigned k = 0; k < 40; ++k) {
    const std::string name = NameOfTextNumber(k);
    big += SampleArea(name, k + 1);
    folders = With(folders, Extracted(name, name, k + 1));
    arguments.push_back(name);
  }
  // Each puts back its own files but the last, whose description is new.
  const std::string last = NameOfTextNumber(39);
  const std::string meta = MetaText(last, "Description=Put back under a limit\r\n");
  folders[last + "/meta.txt"] = meta;
  std::string expected = big;
  const std::uint64_t last_meta = big.size() - area_length + bytes_per_block;
  expected.replace(last_meta, meta.size() + 1, meta + "\xFF");
  const std::string folder = MakeTempFolder();
  PutFiles(folder, With({{"img", big}}, folders));
  Session session = Start("slotwrite", folder, false, arguments, false,
                          {"sh", "-c", "ulimit -n 32 && exec \"$0\" \"$@\""});
  Send(session, "\n");
  const Outcome outcome = Close(session);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(expected, ReadWholeFile(folder + "/New version of img"));
  fs::remove_all(folder);
}

// A limit of open files that is still met is told as what it is, not as a missing file.
TEST(SlotwriteSeveral, AnOpenFilesLimitThatIsMetIsToldAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  // Built alike, the programs carry the sanitizers' runtime, which opens files of its own.
  GTEST_SKIP() << "a limit on open files would land on the sanitizers' runtime";
#endif
  if (UnderLauncher()) GTEST_SKIP() << "Wine opens many files of its own";
  const std::string folder = MakeTempFolder();
  const Files before = With(image, With(alpha, tide_run));
  PutFiles(folder, before);
  Session session = Start("slotwrite", folder, false, {"img", "Alpha", "Tide Run"}, false,
                          {"sh", "-c", "ulimit -n 6 && exec \"$0\" \"$@\""});
  Send(session, "\n");
  const Outcome outcome = Close(session);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ(0u, outcome.err.find("Couldn't open \"")) << outcome.err;
  EXPECT_NE(std::string::npos,
            outcome.err.find("\": the program has as many files open as the system lets it have "
                             "(Too many open files), a limit that ulimit -n sets. Raise it, or "
                             "name fewer gametypes at once, and run again. Nothing was written.\n"))
      << outcome.err;
  EXPECT_EQ("", DiffFiles(before, FilesIn(folder)));
  fs::remove_all(folder);
}

// Two gametypes that swap their names: each would take the other's as it stands in the image,
// but in the new version neither has it any more.
TEST(SlotwriteSeveral, TakesTwoGametypesThatSwapTheirNames) {
  // Each description keeps the number of the gametype whose folder it is in, so only the names
  // change places.
  const std::string alpha_meta = MetaText("Tide Run", "Description=Gametype 1\r\n");
  const std::string tide_run_meta = MetaText("Alpha", "Description=Gametype 2\r\n");
  // Gametypes are looked up by the names in the image, not by those in the folders. The folder
  // Tide Run goes back to block 6 although its text now says Alpha.
  const Files swapped =
      With(With(With(image, alpha), tide_run),
           {{"Alpha/meta.txt", alpha_meta}, {"Tide Run/meta.txt", tide_run_meta}});
  // Each meta text is followed by its end byte, then by what is left of the old one.
  std::string new_version = TestImage();
  for (const auto& [area_block, meta] : {std::pair<int, std::string>{1, alpha_meta},
                                         std::pair<int, std::string>{6, tide_run_meta}}) {
    // The meta text starts one block into the area, so Alpha's goes to block 2 and Tide Run's to
    // block 7. As many bytes are put in as are taken out, the text and its end byte, so nothing
    // after them moves.
    new_version.replace((area_block + 1) * bytes_per_block, meta.size() + 1, meta + "\xFF");
  }
  RunArgumentsCase("slotwrite", {"swapped",
                                 swapped,
                                 {"img", "Tide Run", "Alpha"},
                                 "\n",
                                 true,
                                 Answered({"Tide Run", "Alpha"}) + "Finished.\n",
                                 "",
                                 0,
                                 With(swapped, {{"New version of img", new_version}})});
}

TEST(SlotwriteSeveral, TwoNamesOfOneFolderOnWindowsAreRefused) {
  // Only Alpha's folder is laid out, yet the expected message speaks of the two names and not of a
  // missing file, so the names are compared first.
  const Files cased = With({{"img", TestImage() + SampleArea("ALPHA", 4)}}, alpha);
  if (!UnderLauncher()) GTEST_SKIP() << "Linux gives the two names two folders";
  RunArgumentsCase(
      "slotwrite",
      {"one folder on Windows",
       cased,
       {"img", "Alpha", "ALPHA"},
       "\n",
       true,
       Answered({"Alpha", "ALPHA"}),
       "The gametypes \"Alpha\" and \"ALPHA\" would have one folder: Windows takes \"Alpha\" and "
       "\"ALPHA\" for one folder, for it ignores letter case and the dots and spaces at the end "
       "of a name. Put one of them back from another folder. Nothing was written.\n",
       1,
       cased});
}

// An interrupt while slotread takes out the second of three gametypes: the first folder is
// whole and new, the second all old or all new, the third as it was, and the message says
// which. Under Wine too, which takes the signal for the console's Ctrl-C.
class SlotreadSeveralInterrupted : public FolderTest {};

TEST_F(SlotreadSeveralInterrupted, LeavesEachFolderWhole) {
  const Files older = {{"Tide Run/", ""},
                       {"Tide Run/meta.txt", "older meta"},
                       {"Tide Run/data.bin", "older data"},
                       {"Tide Run/image.bin", "older image"}};
  const Files before = With(image, older);
  struct Row {
    const char* what;
    const char* seen;  // the signal is sent once this name is in "Tide Run"
    std::string err;
    Files after;
  };
  const Row rows[] = {
      {"its new files unfinished", "meta.txt.partial-",
       "Interrupted: the unfinished new file was removed; an older file of its name is as it "
       "was.\nThis came while \"Tide Run\" was taken out; done before it, each folder whole: "
       "\"Alpha\"; not begun, each folder as it was: \"Copper Crown\".\n",
       With(before, alpha)},
      // Held off until the three have their names: then nothing is unfinished, and the
      // message says that they are whole.
      {"its older files moved aside", "meta.txt.older-",
       "Interrupted: \"Tide Run/meta.txt\", \"Tide Run/data.bin\" and \"Tide Run/image.bin\" had "
       "been written whole, and are kept.\nThis came while \"Tide Run\" was taken out; done "
       "before it, each folder whole: \"Alpha\"; not begun, each folder as it was: \"Copper "
       "Crown\".\n",
       With(With(image, alpha), tide_run)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StartOver(before);
    // Each sync and rename held for a while, so that the signal comes amid them.
    const std::vector<std::string> strace =
        Traced(folder_ + ".trace", "inject=fsync,rename,renameat2:delay_exit=100000");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    Session session = Start("slotread", folder_, false,
                            {"img", "Alpha", "Tide Run", "Copper Crown"}, false, strace);
    const pid_t program = ChildOf(session.pid, "slotread");
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitUntil([&] { return HasEntryStartingWith(folder_ + "/Tide Run", row.seen); },
                          std::chrono::seconds(30)));
    ASSERT_EQ(0, kill(program, SIGINT));
    const Outcome outcome = Close(session);
    fs::remove(folder_ + ".trace");
    EXPECT_EQ(row.err, WithoutStraceLines(outcome.err));
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(row.after, FilesIn(folder_)));
  }
}

// An interrupt between two folders, the first switched whole and the next not begun: the
// one just switched is named as whole, and the note tells the rest (--all's lines tell what
// went before).
TEST_F(SlotreadSeveralInterrupted, BetweenTwoFoldersTellsEachAsItIs) {
  const std::string tide_whole =
      "Interrupted: \"Tide Run/meta.txt\", \"Tide Run/data.bin\" and \"Tide Run/image.bin\" had "
      "been written whole, and are kept.\n";
  const std::string results_line = "The results go into the folder \"" + PathAsSeen(folder_) + "\".\n";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  } rows[] = {
      {"named on the command line", {"img", "Alpha", "Tide Run", "Copper Crown"},
       results_line + Answered({"Alpha", "Tide Run", "Copper Crown"}) + WentInto("Alpha", 1) +
           WentInto("Tide Run", 6),
       tide_whole +
           "This came while \"Copper Crown\" was taken out; done before it, each folder whole: "
           "\"Alpha\" and \"Tide Run\"; none was to come after it.\n"},
      {"--all", {"img", "--all"},
       results_line + image_prompt + "img\n" + WentInto("Alpha", 1) + WentInto("Tide Run", 6),
       tide_whole},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    StartOver(image);
    // Each read of the image held for a while: the next gametype's area is read before its
    // folder is touched.
    const std::vector<std::string> strace =
        Traced(folder_ + ".trace", "inject=pread64:delay_exit=100000", folder_ + "/img");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    Session session = Start("slotread", folder_, false, row.arguments, false, strace);
    const pid_t program = ChildOf(session.pid, "slotread");
    ASSERT_GT(program, 0);
    const auto tide_run_switched = [&] {
      std::error_code error;
      std::size_t files = 0;
      for (const fs::directory_entry& entry :
           fs::directory_iterator(folder_ + "/Tide Run", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".partial-") != std::string::npos ||
            name.find(".older-") != std::string::npos) {
          return false;
        }
        ++files;
      }
      return files == 3;
    };
    ASSERT_TRUE(WaitUntil(tide_run_switched, std::chrono::seconds(60)));
    // Told as gone into its folder: the run has gone on to the next.
    ASSERT_TRUE(WaitForOut(session, WentInto("Tide Run", 6)));
    ASSERT_FALSE(fs::exists(folder_ + "/Copper Crown"));
    // Wine ends a program on SIGTERM as Windows' TerminateProcess would; it takes SIGINT for
    // the console's Ctrl-C.
    ASSERT_EQ(0, kill(program, UnderLauncher() ? SIGINT : SIGTERM));
    const Outcome outcome = Close(session);
    fs::remove(folder_ + ".trace");
    EXPECT_EQ(row.out, outcome.out);
    EXPECT_EQ(row.err, WithoutStraceLines(outcome.err));
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(With(With(image, alpha), tide_run), FilesIn(folder_)));
  }
}

// Large runs of slotread on Linux, of many names.
class LargeSlotreadAllOnLinux : public OnLinuxTest {};

// Any number of names on the command line, in a memory that doesn't grow with them: each
// gametype's area is read once to be judged and again at its turn, never all kept. 16,000
// gametypes 64 KiB apart in a sparse image, the last one's first file name refused, so that
// every one is judged and nothing written. Linux only: the peak is read from /proc.
TEST_F(LargeSlotreadAllOnLinux, ManyNamesAreJudgedInAFixedMemory) {
  constexpr std::uint64_t gametypes = 16000;
  const std::string path = folder_ + "/img";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_LE(0, file);
  std::vector<std::string> arguments = {"img"};
  for (std::uint64_t k = 0; k < gametypes; ++k) {
    const std::uint64_t area_start = (k + 1) * area_length;
    const std::string names =
        NamesSection({k + 1 == gametypes ? "a/b" : "meta.txt", "data.bin", "image.bin"})
            .substr(0, 200);
    const std::string meta = MetaText(NameOfTextNumber(k)) + "\xFF";
    ASSERT_EQ(static_cast<ssize_t>(names.size()),
              pwrite(file, names.data(), names.size(), static_cast<off_t>(area_start)));
    ASSERT_EQ(static_cast<ssize_t>(meta.size()),
              pwrite(file, meta.data(), meta.size(),
                     static_cast<off_t>(area_start + bytes_per_block)));
    arguments.push_back(NameOfTextNumber(k));
  }
  ASSERT_EQ(0, ftruncate(file, static_cast<off_t>((gametypes + 1) * area_length)));
  close(file);

  Session session = Start("slotread", folder_, false, arguments);
  ASSERT_TRUE(WaitForErr(session, "The image gives the gametype's first file a name that can't "
                                  "be used: \"a/b\"."));
  const long peak_kib = PeakMemoryKib(session);
  Send(session, "\n");
  const Outcome outcome = Close(session);
  EXPECT_EQ(1, outcome.status);
  EXPECT_LT(peak_kib, 16 * 1024) << "peak memory in KiB";
  EXPECT_EQ(1u, FilesIn(folder_).size()) << "a folder was made";
}

// A whole disk can hold millions of meta texts of distinct names; --all keeps no more of them
// than slotlist does. Linux only: the peak is read from /proc, as the program had it.
TEST_F(LargeSlotreadAllOnLinux, KeepsItsNamesInAFixedMemoryAndLeavesOutWhatComesOnceItIsFull) {
  // 1,100,000 meta texts 66 bytes apart, each named after its place in the image, as in
  // slotlist's test of its memory; here the names sections that begin 16 bytes before each
  // text's unit 24 give every gametype the first file name "/", so that none is taken out.
  constexpr std::uint64_t texts = 1100000;
  // Must equal what text_of builds: 2 bytes of byte order mark, 46 for 23 UTF-16 units, three
  // 2-byte pieces and 12 for the six dots, 66 together. The expected positions are worked out from
  // it.
  constexpr std::uint64_t text_length = 66;
  // Three cases: a name met while there is still room, a new name met after the memory is full,
  // and the first name again, also after it is full.
  const std::uint64_t early = 300, late = 1000000, early_again = 1050000;
  auto text_of = [&](std::uint64_t k) {
    std::string line = "Name= " + NameOfTextNumber(k == early_again ? early : k) + "\r";
    // Pads each line to 23 characters, however many digits or letters the name has, so that all
    // texts have one length and text k starts at k * text_length.
    line.resize(23, '.');
    // The pieces "c\xFF" and "b\xFF" are joined with + and not run together: b is a hexadecimal
    // digit, so it would be read as part of the escape before it.
    return "\xFF\xFE" + Utf16Le(line) + "c\xFF" + "b\xFF" + "/\xFF" + Utf16Le("......");
  };
  std::string big;
  big.reserve(texts * text_length);
  for (std::uint64_t k = 0; k < texts; ++k) big += text_of(k);
  PutFiles(folder_, {{"img", big}});

  Session session = Start("slotread", folder_, false, {"img", "--all"});
  // Waits for the last line while the program is still there, because its peak memory can be read
  // from /proc only until it is gone.
  ASSERT_TRUE(WaitForOutToEndWith(session, "Finished.\n"));
  const Outcome outcome = EndsHavingStayedUnder16MiB(session);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", DiffFiles({{"img", big}}, FilesIn(folder_)));

  const std::string& out = outcome.out;
  auto place_of = [&](std::uint64_t k) {
    // A gametype's area begins one block before its meta text. The subtraction is unsigned, so k
    // has to be large enough for the text to lie at least a block into the image; text 300 starts
    // at byte 19,800. These areas don't start on block boundaries, so the message gives a byte and
    // the block that holds it.
    const std::uint64_t area_start = k * text_length - bytes_per_block;
    return "\"" + NameOfTextNumber(k == early_again ? early : k) + "\" at byte " +
           std::to_string(area_start) + ", in block " +
           std::to_string(area_start / bytes_per_block) + " is left out. ";
  };
  EXPECT_NE(
      std::string::npos,
      out.find("\n" + place_of(early) +
               "The image gives the gametype's first file a name that can't be used: \"/\"."));
  // The name of text 1,000,000 is not a repeat, but with no room left for names the program can't
  // know that, so it must say so instead of calling the name new or repeated.
  EXPECT_NE(std::string::npos,
            out.find("\n" + place_of(late) +
                     "slotread's memory for names is full, so it can't "
                     "tell whether an earlier gametype has this name: take this one out by its "
                     "name alone.\n"));
  // This text comes after the memory has filled, yet it is recognised: names stored earlier are
  // kept and still compared, and none is dropped to make room.
  EXPECT_NE(std::string::npos,
            out.find("\n" + place_of(early_again) +
                     "An earlier gametype has this name, and slotread takes the first.\n"));
  // The folder line, the prompt, the image's name, the warning, a line for each text, the
  // count and Finished.
  EXPECT_EQ(texts + 6, static_cast<std::uint64_t>(std::count(out.begin(), out.end(), '\n')));
  const std::string end = "\nNo gametype went into a folder, 1100000 left out.\nFinished.\n";
  // The smaller of the two lengths keeps the subtraction from wrapping when the output is shorter
  // than the expected end; substr would then throw instead of the test showing what came out.
  EXPECT_EQ(end, out.substr(out.size() - std::min(out.size(), end.size())));
}

}  // namespace
