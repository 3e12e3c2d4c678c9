// imgunwrap run end to end: the dialogue, the messages, the exit status and every byte that
// it leaves on disk, the backup's included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// There is no line end after the question, so the answer is typed on the same line.
const std::string prompt = "What is the WHX backup of the disk called? ";
// What was typed is not part of the program's own output, so "Finished." follows the prompt
// directly in the expected text.
const std::string finished = prompt + "Finished.\n";
const std::string cannot_open = "Couldn't open the WHX backup file.\n";
// The prefix goes before the last part of the backup's path and not before the whole path: "d/b"
// gives "d/Raw binary image of b".
const std::string unwrapped = "Raw binary image of b";

// Bytes that a text stream would alter or stop at, in the header and at the image's end; an
// image of no whole number of blocks, which imgunwrap never looks into.
const std::string header = DataBytes(whx_header_size - 5, 1) + "\r\n\x1A\xFF\n";
const std::string image = Block("") + SampleArea("Alpha", 2) + DataBytes(100, 3) + "\r\n\x1A";
const Files backup = {{"b", header + image}};

// The rows list the backup among the files expected afterwards too, so a run that altered it would
// fail as surely as one that wrote a wrong image.
TEST(Imgunwrap, WritesTheBackupsBytesAfterTheHeader) {
  // Typed as these raw bytes, but looked for under NameOnDisk(high), since the name the disk shows
  // may be spelled in other bytes.
  const std::string high = "Sicherung 5\x80 \xE9";
  // A name ending in a slash stands for a folder, and its content is left empty.
  const Files in_sub = {{"d/", ""}, {"d/b", header + image}};
  // x/../b is b, and "x/../Raw binary image of b" lies beside it.
  const Files through_x = With(backup, {{"x/", ""}});
  // A row holds its description, the files before, the console input, the expected output, error
  // text and exit status, and the files after. In "b\n\n" the first line answers the prompt and
  // the second line end serves as the key that closes the program.
  const Case rows[] = {
      {"the image, to the backup's last byte", backup, "b\n\n", finished, "", 0,
       With(backup, {{unwrapped, image}})},
      {"a backup of just a header gives an empty image",
       {{"b", header}},
       "b\n\n",
       finished,
       "",
       0,
       {{"b", header}, {unwrapped, ""}}},
      {"an older image of that name is replaced without a question",
       With(backup, {{unwrapped, DataBytes(3 * bytes_per_block, 4)}}), "b\n\n", finished, "", 0,
       With(backup, {{unwrapped, image}})},
      {"a backup in another folder gets its image beside it", in_sub, "d/b\n\n", finished, "", 0,
       With(in_sub, {{"d/Raw binary image of b", image}})},
      {"a name through another folder gives the image beside the backup", through_x, "x/../b\n\n",
       finished, "", 0, With(through_x, {{unwrapped, image}})},
      {"a leading blank belongs to the name",
       {{" b", header + image}},
       " b\n\n",
       finished,
       "",
       0,
       {{" b", header + image}, {"Raw binary image of  b", image}}},
      {"the answer may end without a line end", backup, "b", finished, "", 0,
       With(backup, {{unwrapped, image}})},
      {"8-bit characters in the name, as typed",
       {{NameOnDisk(high), header + image}},
       high + "\n\n",
       finished,
       "",
       0,
       {{NameOnDisk(high), header + image}, {NameOnDisk("Raw binary image of " + high), image}}},
  };
  for (const Case& row : rows) RunCase("imgunwrap", row);
}

// Each row expects status 1, a dialogue that stops after the prompt, and the same files after the
// run as before it.
TEST(Imgunwrap, RefusesAndCreatesNothing) {
  // One byte below the limit. Together with the row above that turns a backup of just a header
  // into an empty image, this pins the boundary: 378 bytes are refused, 379 are enough.
  const std::string too_short = header.substr(0, whx_header_size - 1);
  // The number is spelled out here and not taken from whx_header_size, so the two have to agree.
  const std::string shorter_than_a_header =
      " is shorter than the 379 bytes of a WHX backup's header: it is no backup.\n";
  // No input at all and an empty line are different cases: the first is "Bad input.", while the
  // second is an empty name that fails only when the backup is opened.
  const Case rows[] = {
      {"console input ends at once", backup, "", prompt, "Bad input.\n", 1, backup},
      {"no such backup", backup, "nothere\n\n", prompt, cannot_open, 1, backup},
      {"an empty name", backup, "\n\n", prompt, cannot_open, 1, backup},
      {"a spaced name is used as typed", backup, " b\n\n", prompt, cannot_open, 1, backup},
      {"a folder as the backup", With(backup, {{"dir/", ""}}), "dir\n\n", prompt, cannot_open, 1,
       With(backup, {{"dir/", ""}})},
      {"a backup one byte shorter than a header",
       {{"b", too_short}},
       "b\n\n",
       prompt,
       "\"b\"" + shorter_than_a_header,
       1,
       {{"b", too_short}}},
      {"an empty backup",
       {{"b", ""}},
       "b\n\n",
       prompt,
       "\"b\"" + shorter_than_a_header,
       1,
       {{"b", ""}}},
      {"a folder holds the image's name", With(backup, {{unwrapped + "/", ""}}), "b\n\n", prompt,
       "Couldn't create \"Raw binary image of b\".\n", 1, With(backup, {{unwrapped + "/", ""}})},
      {"a folder holds the image's name beside a backup in another folder",
       {{"d/", ""}, {"d/b", header + image}, {"d/Raw binary image of b/", ""}},
       "d/b\n\n",
       prompt,
       "Couldn't create \"d/Raw binary image of b\".\n",
       1,
       {{"d/", ""}, {"d/b", header + image}, {"d/Raw binary image of b/", ""}}},
  };
  for (const Case& row : rows) RunCase("imgunwrap", row);
}

// Links and file modes mean nothing to an emulated Windows program.
class ImgunwrapOnLinux : public OnLinuxTest {};

// Opening the image's name for writing would empty the backup through the link before a byte of it
// was copied. A hard link has no target path to follow, so comparing names could not reveal that
// both are one file.
TEST_F(ImgunwrapOnLinux, NeverWritesThroughALinkIntoTheBackup) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    // Each round needs its own folder, as the first round's link would still hold the image's name
    // in the second.
    const std::string folder = MakeTempFolder();
    PutFiles(folder, backup);
    if (hard) {
      fs::create_hard_link(folder + "/b", folder + "/" + unwrapped);
    } else {
      // A relative target is resolved from the link's own folder, so "b" means the backup beside
      // it.
      fs::create_symlink("b", folder + "/" + unwrapped);
    }
    // Taken once the link exists, so that the link's name counts among the files that must stay
    // unchanged.
    const Files before = FilesIn(folder);
    const Outcome outcome = RunProgram("imgunwrap", folder, "b\n\n");
    EXPECT_EQ(prompt, outcome.out);
    EXPECT_EQ("Won't write \"Raw binary image of b\": it is the WHX backup itself.\n", outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(before, FilesIn(folder)));
    fs::remove_all(folder);
  }
}

// Only an unprivileged user meets a read-only file.
class ImgunwrapAsUser : public AsUserTest {};

// Passes only if the backup is opened for reading alone; asking for write access as well would
// fail on mode 0444.
TEST_F(ImgunwrapAsUser, ReadsAReadOnlyBackup) {
  PutFiles(folder_, backup);
  chmod((folder_ + "/b").c_str(), 0444);
  // The last argument has the program run as the unprivileged user; root would pass over the file
  // mode.
  const Outcome outcome = RunProgram("imgunwrap", folder_, "b\n\n", true);
  EXPECT_EQ(finished, outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", DiffFiles(With(backup, {{unwrapped, image}}), FilesIn(folder_)));
}

// Linux lets a user who may write to a folder rename another file over a read-only one in it, so
// the older image survives only if its own mode is respected.
TEST_F(ImgunwrapAsUser, LeavesAReadOnlyOlderImageAsItWas) {
  const Files before = With(backup, {{unwrapped, "older"}});
  PutFiles(folder_, before);
  chmod((folder_ + "/" + unwrapped).c_str(), 0444);
  const Outcome outcome = RunProgram("imgunwrap", folder_, "b\n\n", true);
  EXPECT_EQ("Couldn't create \"Raw binary image of b\".\n", outcome.err);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ("", DiffFiles(before, FilesIn(folder_)));
}

// With console input held open, each wait must really wait.
TEST(ImgunwrapWaits, ForTheAnswerOnThePromptsLineAndForTheLastKey) {
  const std::string folder = MakeTempFolder();
  PutFiles(folder, backup);
  Session session = Start("imgunwrap", folder);
  // The later steps make sense only once the prompt has appeared, hence an assertion that ends the
  // test.
  ASSERT_TRUE(WaitForOut(session, prompt));
  EXPECT_TRUE(KeepsRunning(session));
  // Compared after the wait, to show that nothing more was printed while the answer was
  // outstanding.
  EXPECT_EQ(prompt, session.outcome.out);
  // Just one line end, so nothing is left over that could pass for the last key.
  Send(session, "b\n");
  EXPECT_EQ(finished,
            FinishesThenWaitsForOneKey(session, folder, With(backup, {{unwrapped, image}})).out);
  fs::remove_all(folder);
}

// The folder stays empty, so the name cannot be found. The message must show before a key is sent,
// and it goes to the error stream, leaving only the prompt in the output.
TEST(ImgunwrapWaits, ShowsAnErrorAtOnceThenWaitsForOneKey) {
  const std::string folder = MakeTempFolder();
  Session session = Start("imgunwrap", folder);
  Send(session, "nothere\n");
  EXPECT_EQ(prompt, FailsThenWaitsForOneKey(session, cannot_open).out);
  fs::remove_all(folder);
}

}  // namespace
