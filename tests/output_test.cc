/*
 * Checks how results reach their final names: bytes go to a temporary beside the result, and a
 * commit puts it in the result's place, singly or for several files under one folder lock. Tests
 * run in the fixture's working folder and compare its whole listing, names and bytes, so a stray
 * temporary shows up as well as a wrong result. Failures that end the program run in a child
 * process, whose files the parent then inspects. The rest pins down the rules for names: which
 * ones count as leftovers, how a temporary's name is cut to fit, and when a result's name is too
 * long.
 */
#include "core/output.h"

#include "core/folder_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "core/console.h"
#include "core/platform.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class OutputFileTest : public TempFolderTest {};

TEST_F(OutputFileTest, TheResultAppearsOnlyOnCommitAndReplacesAnOlderOne) {
  WriteWholeFile("result", "older");
  {
    OutputFile file("result", "create", "write");
    file.Write("new ", 4);
    file.Write("bytes", 5);
    // Completing doesn't publish: the older bytes must still be readable under the result's name
    // after this, until Commit.
    file.Complete();
    EXPECT_EQ("older", ReadWholeFile("result"));
    // The temporary lies beside the result and says what it is.
    int partials = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      // With 0 as its last position, rfind can match at the start and nowhere else, so this tests
      // for a prefix. The temporary's random tail isn't compared.
      if (name.rfind(std::string("result") + partial_infix, 0) == 0) ++partials;
    }
    EXPECT_EQ(1, partials);
    file.Commit();
  }
  EXPECT_EQ("result=new bytes;", Listing());
}

// The listing of a folder below the working one.
std::string ListingOf(const std::string& folder) {
  // Listing takes the working folder, so this steps into the other one for the call. The ".."
  // leads back only from a folder one level down, so a nested path would leave later steps in the
  // wrong place.
  fs::current_path(folder);
  const std::string listing = Listing();
  fs::current_path("..");
  return listing;
}

TEST_F(OutputFileTest, FilesCommittedTogetherAllAppearAndWhatACutRunLeftGoes) {
  fs::create_directory("one");
  WriteWholeFile("one/first", "older");
  WriteWholeFile("one/first.older-abc123", "a cut run's older first");
  WriteWholeFile("one/second.partial-zz9zz9", "a cut run's unfinished second");
  WriteWholeFile("one/notes", "mine");
  const std::vector<std::string> leftovers = {"one/first.older-abc123",
                                              "one/second.partial-zz9zz9"};
  std::vector<std::string> removed;
  {
    // The lock is taken before the leftovers are looked for and held until the commit, which takes
    // it as an argument. The block's end destroys it before the folder is listed.
    const FolderLock lock("one/", "waiting");
    // The third result has no leftovers and adds nothing, and "notes" belongs to no result, so it
    // must survive the commit.
    EXPECT_EQ(leftovers, LeftoversOf({"one/first", "one/second", "one/third"}));
    OutputFile first("one/first", "create", "write");
    OutputFile second("one/second", "create", "write");
    OutputFile third("one/third", "create", "write");
    first.Write("1", 1);
    second.Write("22", 2);
    third.Write("333", 3);
    // Completed already: committing it again with the others changes nothing.
    second.Complete();
    // "first" replaces an older file while the other two are new names, so both cases go through
    // one commit. What comes back is the list of leftovers removed.
    removed = CommitTogether(lock, {&first, &second, &third}, leftovers);
  }
  EXPECT_EQ(leftovers, removed);
  EXPECT_EQ("first=1;notes=mine;second=22;third=333;", ListingOf("one"));
}

TEST_F(OutputFileTest, LeftoversAreTheResultsNamesWithAnInfixAndSixLettersOrDigits) {
  fs::create_directory("g");
  // Cut short in its temporaries' names, as TemporaryName cuts it.
  const std::string long_name(LongestNameIn("g/"), 'n');
  const std::string long_start = TemporaryName("g/" + long_name, partial_infix).substr(2);
  // The last six characters are the random part. Fixed ones take their place, so the name keeps
  // the cut stem and the infix but is the same on each run.
  const std::string long_leftover = long_start.substr(0, long_start.size() - 6) + "q1w2e3";
  struct Row {
    std::string name;
    bool leftover;
  };
  // The false rows each miss by one thing: five or seven characters after the infix, capitals, an
  // underscore, another infix or another stem. The last drops the long name's first letter and
  // adds a "z", so its length is right but its stem and tail aren't.
  const Row rows[] = {
      {"meta.txt.older-k3x9qz", true},   {"meta.txt.partial-000000", true},
      {"data.bin.partial-abcdef", true}, {long_leftover, true},
      {"meta.txt.older-k3x9q", false},   {"meta.txt.older-k3x9qzz", false},
      {"data.bin.older-K3X9QZ", false},  {"meta.txt.older-k3x9q_", false},
      {"meta.txt.old-k3x9qz", false},    {"notes.txt.older-k3x9qz", false},
      {"xmeta.txt.older-k3x9qz", false}, {"meta.txt", false},
      {"meta.txt.older-", false},        {long_leftover.substr(1) + "z", false},
  };
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    WriteWholeFile("g/" + row.name, "");
    ASSERT_TRUE(fs::exists("g/" + row.name)) << row.name;
    if (row.leftover) expected.push_back("g/" + row.name);
  }
  // The vectors are compared element by element, so the expected paths are put in the sorted order
  // that LeftoversOf gives.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, LeftoversOf({"g/meta.txt", "g/data.bin", "g/" + long_name}));
  // A folder that doesn't exist yields an empty list and doesn't end the program.
  EXPECT_TRUE(LeftoversOf({"missing/meta.txt"}).empty());
}

TEST_F(OutputFileTest, AnUncommittedFileLeavesNothingAndTheOlderResultAsItWas) {
  WriteWholeFile("result", "older");
  {
    OutputFile file("result", "create", "write");
    file.Write("never seen", 10);
  }
  {
    // Complete alone isn't enough to keep a file: leaving the block without Commit drops it just
    // as it drops the unfinished one above.
    OutputFile completed("result", "create", "write");
    completed.Write("never seen", 10);
    completed.Complete();
  }
  EXPECT_EQ("result=older;", Listing());
}

// Each failure ends the program through Error, which must leave no temporary behind.
TEST_F(OutputFileTest, EachFailureEndsTheProgramAndLeavesNoTemporary) {
  fs::create_directory("folder");
  struct Row {
    const char* what;
    // A plain function pointer suffices because the lambdas below capture nothing.
    void (*run)();
    const char* message;
  };
  const Row rows[] = {
      {"the result's name is a folder", [] { OutputFile file("folder", "no create", "no write"); },
       "^no create\n$"},
      {"the result's folder is missing",
       [] { OutputFile file("missing/result", "no create", "no write"); }, "^no create\n$"},
      {"a NUL byte in the name",
       [] { OutputFile file(std::string("res\0ult", 7), "no create", "no write"); },
       "^no create\n$"},
      {"Error while a result is written",
       [] {
         OutputFile file("result", "no create", "no write");
         file.Write("part", 4);
         Error("stopped");
       },
       "^stopped\n$"},
      {"the rename meets a folder put there meanwhile",
       [] {
         // The folder is made after the constructor has succeeded. Made before it, the constructor
         // would stop with "no create", as in the first row, and the rename would never be tried.
         OutputFile file("late", "no create", "no write");
         file.Write("part", 4);
         fs::create_directory("late");
         file.Commit();
       },
       "^Couldn't give the new file the name \"late\": a folder has that name; move or rename "
       "it, and run again\\. The unfinished new file was removed\\.\n$"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The child's standard input is set to fail, so a read from it returns at once instead of
    // waiting. The exit with 0 makes a row that wrongly succeeds miss the expected code 1.
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          row.run();
          std::exit(0);
        },
        testing::ExitedWithCode(1), row.message);
    // The child worked in the same folder on disk, so its "late" is still there and would be in
    // the way of later rows. For the other rows this removes nothing.
    fs::remove("late");
    const std::string left = Listing();
    EXPECT_EQ(std::string::npos, left.find(partial_infix)) << left;
  }
}

TEST_F(OutputFileTest, ATemporarysNameFitsTheFolderAndSaysWhatItIs) {
  const std::uint64_t longest = LongestNameIn("");
  // Just the length of this string matters: the infix and six random characters, which every
  // temporary's name adds to the stem.
  const std::string added_length(std::string(partial_infix).size() + 6, '.');
  struct Row {
    std::string result;
    std::string kept;  // what of the result's name opens the temporary's
  };
  const std::string one_short(longest - added_length.size(), 'n');
  // "é" in UTF-8 is C3 A9: a cut between the two would leave half a character.
  const std::string accented = std::string(longest - added_length.size() - 1, 'n') + "\xC3\xA9";
  // If the longest name is 255 bytes and the addition 15, a stem of 240 fits whole and one of 243
  // is cut to 240. The accented stem has 241 bytes, and a cut at 240 would split its last
  // character, so both bytes go and 239 stay.
  const Row rows[] = {
      {"result", "result"},
      {"sub/result", "sub/result"},
      {one_short, one_short},
      {one_short + "xyz", one_short},
      {accented, accented.substr(0, accented.size() - 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    const std::string name = TemporaryName(row.result, partial_infix);
    // The infix is an array, so its sizeof counts the closing NUL, which the subtraction takes
    // off. Through a pointer this would measure the wrong length.
    EXPECT_EQ(row.kept + partial_infix, name.substr(0, row.kept.size() + sizeof partial_infix - 1));
    EXPECT_EQ(row.kept.size() + added_length.size(), name.size());
    EXPECT_LE(name.size() - FolderOf(name).size(), longest);
  }
  // A name of the full length is one that the folder takes, and so is its temporary's.
  const std::string longest_name(longest, 'r');
  {
    OutputFile file(longest_name, "create", "write");
    file.Write("x", 1);
    file.Commit();
  }
  EXPECT_EQ(longest_name + "=x;", Listing());
}

TEST_F(OutputFileTest, ANameTooLongForItsFolderIsToldWithBothLengths) {
  const std::uint64_t here = LongestNameIn("");
  // On Windows the folder's own path counts too: "sub/" takes shorter names than "".
  const std::uint64_t in_sub = LongestNameIn("sub/");
  struct Row {
    std::string path;
    std::string reason;
  };
  // The lengths are of the last part of the path, in bytes: with a limit of 255, "sub/" and 265
  // letters are told as 265, not 269.
  const auto too_long = [](std::uint64_t length, std::uint64_t longest) {
    return "at " + std::to_string(length) + " bytes its name is longer than the " +
           std::to_string(longest) + " that its folder takes";
  };
  const Row rows[] = {
      {"result", ""},
      {std::string(here, 'n'), ""},
      {std::string(here + 1, 'n'), too_long(here + 1, here)},
      {"sub/" + std::string(in_sub, 'n'), ""},
      // Only the last part counts, not the folder's.
      {"sub/" + std::string(in_sub + 10, 'n'), too_long(in_sub + 10, in_sub)},
  };
  for (const Row& row : rows) {
    // The path's length labels the row, since the paths themselves are too long to read in a
    // failure message.
    SCOPED_TRACE(row.path.size());
    // An empty reason means that the name fits; a name of exactly the longest length still does.
    EXPECT_EQ(row.reason, NameTooLong(row.path));
  }
}

}  // namespace
