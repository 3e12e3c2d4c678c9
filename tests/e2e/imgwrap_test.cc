// imgwrap run end to end: the dialogue, the messages, the exit status and every byte that
// it leaves on disk, the inputs' included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string first_prompt = "What is the original WHX backup of the disk called? ";
const std::string prompts = first_prompt + "What is the new raw binary image name? ";
const std::string finished = prompts + "Finished.\n";
const std::string sizes_differ = "File sizes don't match.\n";
const std::string cannot_measure = "Couldn't open temp file for FileSize().\n";

// A header of no meaning to imgwrap, holding bytes that a text stream would alter or stop at.
std::string Header(unsigned seed) {
  std::string header = DataBytes(whx_header_size, seed);
  header.replace(10, 5, "\r\n\x1A\xFF\n");
  return header;
}

// An image with a gametype in it that is no whole number of blocks, which imgwrap ignores;
// every seed gives the same size.
std::string Image(unsigned seed) {
  return Block("") + SampleArea("Alpha", seed) + DataBytes(100, seed) + "\r\n\x1A";
}

const std::string header = Header(1);
// The old backup's image part differs from the new image, so a new version built from the
// wrong bytes shows.
const std::string old_backup = header + Image(2);
const std::string image = Image(3);
const Files inputs = {{"b", old_backup}, {"img", image}};

TEST(Imgwrap, WritesTheHeaderThenTheWholeImage) {
  const std::string zeros(whx_header_size, '\0');
  const std::string ones(whx_header_size, '\xFF');
  const Case rows[] = {
      {"the backup's header, then the image", inputs, "b\nimg\n\n", finished, "", 0,
       With(inputs, {{"New version of b", header + image}})},
      {"an empty image and a backup of just a header",
       {{"b", header}, {"img", ""}},
       "b\nimg\n\n",
       finished,
       "",
       0,
       {{"b", header}, {"img", ""}, {"New version of b", header}}},
      {"a header of zero bytes",
       {{"b", zeros + image}, {"img", image}},
       "b\nimg\n\n",
       finished,
       "",
       0,
       {{"b", zeros + image}, {"img", image}, {"New version of b", zeros + image}}},
      {"a header of 0xFF bytes",
       {{"b", ones + Image(4)}, {"img", image}},
       "b\nimg\n\n",
       finished,
       "",
       0,
       {{"b", ones + Image(4)}, {"img", image}, {"New version of b", ones + image}}},
      {"an existing new version file is replaced without a question",
       With(inputs, {{"New version of b", DataBytes(3 * bytes_per_block, 5)}}), "b\nimg\n\n",
       finished, "", 0, With(inputs, {{"New version of b", header + image}})},
      {"a backup in another folder gets its new version beside it",
       {{"d/", ""}, {"d/b", old_backup}, {"img", image}},
       "d/b\nimg\n\n",
       finished,
       "",
       0,
       {{"d/", ""}, {"d/b", old_backup}, {"img", image}, {"d/New version of b", header + image}}},
      {"leading blanks belong to a name",
       {{" b", old_backup}, {" img", image}},
       " b\n img\n\n",
       finished,
       "",
       0,
       {{" b", old_backup}, {" img", image}, {"New version of  b", header + image}}},
      {"the last answer may end without a line end", inputs, "b\nimg", finished, "", 0,
       With(inputs, {{"New version of b", header + image}})},
  };
  for (const Case& row : rows) RunCase("imgwrap", row);
}

TEST(Imgwrap, RefusesAndCreatesNothing) {
  const std::string too_short = header.substr(0, whx_header_size - 1);
  const Case rows[] = {
      {"console input ends at once", inputs, "", first_prompt, "Bad input.\n", 1, inputs},
      {"console input ends at the second prompt", inputs, "b\n", prompts, "Bad input.\n", 1,
       inputs},
      {"a first answer without a line end, then no second", inputs, "b", prompts, "Bad input.\n", 1,
       inputs},
      {"no such image", inputs, "b\nnothere\n\n", prompts, cannot_measure, 1, inputs},
      {"no such backup", inputs, "nothere\nimg\n\n", prompts, cannot_measure, 1, inputs},
      {"empty lines are empty names", inputs, "\n\n\n", prompts, cannot_measure, 1, inputs},
      {"a spaced name is used as typed", inputs, " b\nimg\n\n", prompts, cannot_measure, 1, inputs},
      {"a folder as the backup", With(inputs, {{"dir/", ""}}), "dir\nimg\n\n", prompts,
       cannot_measure, 1, With(inputs, {{"dir/", ""}})},
      {"a backup one byte too long",
       {{"b", old_backup + "x"}, {"img", image}},
       "b\nimg\n\n",
       prompts,
       sizes_differ,
       1,
       {{"b", old_backup + "x"}, {"img", image}}},
      {"a backup one byte too short",
       {{"b", old_backup.substr(1)}, {"img", image}},
       "b\nimg\n\n",
       prompts,
       sizes_differ,
       1,
       {{"b", old_backup.substr(1)}, {"img", image}}},
      {"a backup shorter than a header",
       {{"b", too_short}, {"img", ""}},
       "b\nimg\n\n",
       prompts,
       sizes_differ,
       1,
       {{"b", too_short}, {"img", ""}}},
      {"two empty files",
       {{"b", ""}, {"img", ""}},
       "b\nimg\n\n",
       prompts,
       sizes_differ,
       1,
       {{"b", ""}, {"img", ""}}},
      {"the same file at both prompts", inputs, "b\nb\n\n", prompts, sizes_differ, 1, inputs},
      {"a folder holds the new version name beside a backup in another folder",
       {{"d/", ""}, {"d/b", old_backup}, {"img", image}, {"d/New version of b/", ""}},
       "d/b\nimg\n\n",
       prompts,
       "Couldn't open the new file.\n",
       1,
       {{"d/", ""}, {"d/b", old_backup}, {"img", image}, {"d/New version of b/", ""}}},
      {"a folder holds the new version name", With(inputs, {{"New version of b/", ""}}),
       "b\nimg\n\n", prompts, "Couldn't open the new file.\n", 1,
       With(inputs, {{"New version of b/", ""}})},
      {"the sizes are tested before the new version name",
       {{"b", old_backup}, {"New version of b", image + "x"}},
       "b\nNew version of b\n\n",
       prompts,
       sizes_differ,
       1,
       {{"b", old_backup}, {"New version of b", image + "x"}}},
      {"the image has the new version name",
       {{"b", old_backup}, {"New version of b", image}},
       "b\nNew version of b\n\n",
       prompts,
       "Won't write \"New version of b\": it is the new raw binary image itself.\n",
       1,
       {{"b", old_backup}, {"New version of b", image}}},
  };
  for (const Case& row : rows) RunCase("imgwrap", row);
}

TEST(Imgwrap, SizesOf4GiBAndMoreAreNotCut) {
  // Each pair would match in 32-bit arithmetic. The files are sparse, and are never read.
  const std::uint64_t four_gib = std::uint64_t{1} << 32;
  struct Row {
    std::uint64_t backup_size, image_size;
  };
  const Row rows[] = {{whx_header_size, four_gib}, {four_gib + whx_header_size, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.image_size);
    const std::string folder = MakeTempFolder();
    PutFiles(folder, {{"b", ""}, {"img", ""}});
    fs::resize_file(folder + "/b", row.backup_size);
    fs::resize_file(folder + "/img", row.image_size);
    const Outcome outcome = RunProgram("imgwrap", folder, "b\nimg\n\n");
    EXPECT_EQ(prompts, outcome.out);
    EXPECT_EQ(sizes_differ, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_FALSE(fs::exists(folder + "/New version of b"));
    fs::remove_all(folder);
  }
}

// The whole road: a backup, its image part taken out, slotread, an edit, slotwrite, imgwrap.
TEST(Imgwrap, PutsAnEditedGametypeBackIntoTheBackup) {
  const std::uint64_t area_start = 2 * bytes_per_block;
  const std::string old_image =
      Block("") + Block(DataBytes(bytes_per_block, 9)) + SampleArea("Alpha", 1) + Block("");
  const std::string backup = Header(7) + old_image;
  const std::string folder = MakeTempFolder();
  // The image part, as the user takes it out of the backup.
  PutFiles(folder, {{"disk.whx", backup}, {"img", old_image}});

  const Outcome extracted = RunProgram("slotread", folder, "img\nAlpha\n\n");
  ASSERT_EQ(0, extracted.status) << extracted.err;
  const std::string gametype_file = folder + "/Alpha/data.bin";
  std::string gametype = ReadWholeFile(gametype_file);
  ASSERT_EQ(gametype_section_length, gametype.size());
  const std::vector<std::uint64_t> edited = {0, 17, gametype_section_length - 1};
  for (std::uint64_t at : edited) gametype[at] = static_cast<char>(gametype[at] ^ 0x5A);
  WriteWholeFile(gametype_file, gametype);

  // slotwrite lays the file over the start of its block in a new version of the image.
  const Outcome inserted = RunProgram("slotwrite", folder, "img\nAlpha\n\n");
  ASSERT_EQ(0, inserted.status) << inserted.err;
  std::string new_image = old_image;
  const std::uint64_t file_start = area_start + gametype_section_block_num * bytes_per_block;
  new_image.replace(file_start, gametype.size(), gametype);
  ASSERT_TRUE(new_image == ReadWholeFile(folder + "/New version of img"));

  const Outcome wrapped = RunProgram("imgwrap", folder, "disk.whx\nNew version of img\n\n");
  EXPECT_EQ(finished, wrapped.out);
  EXPECT_EQ("", wrapped.err);
  EXPECT_EQ(0, wrapped.status);
  const std::string new_backup = ReadWholeFile(folder + "/New version of disk.whx");
  ASSERT_EQ(backup.size(), new_backup.size());
  std::vector<std::uint64_t> differing, expected;
  for (std::uint64_t at = 0; at < backup.size(); ++at) {
    if (backup[at] != new_backup[at]) differing.push_back(at);
  }
  for (std::uint64_t at : edited) expected.push_back(whx_header_size + file_start + at);
  EXPECT_EQ(expected, differing);
  EXPECT_EQ(backup, ReadWholeFile(folder + "/disk.whx"));
  fs::remove_all(folder);
}

// Links, trailing blanks, full disks and open-file limits mean nothing to an emulated
// Windows program.
class ImgwrapOnLinux : public OnLinuxTest {};

// Windows itself drops trailing blanks from file names.
TEST_F(ImgwrapOnLinux, KeepsTrailingBlanksInNames) {
  RunCase("imgwrap",
          {"trailing blanks belong to a name",
           {{"b ", old_backup}, {"img ", image}},
           "b \nimg \n\n",
           finished,
           "",
           0,
           {{"b ", old_backup}, {"img ", image}, {"New version of b ", header + image}}});
  RunCase("imgwrap", {"a name without them is another file", inputs, "b \nimg\n\n", prompts,
                      cannot_measure, 1, inputs});
}

TEST_F(ImgwrapOnLinux, NeverWritesThroughALinkIntoAnInput) {
  struct Row {
    bool hard;
    const char* input;
    const char* err;
  };
  const Row rows[] = {
      {false, "b", "Won't write \"New version of b\": it is the WHX backup itself.\n"},
      {true, "b", "Won't write \"New version of b\": it is the WHX backup itself.\n"},
      {false, "img", "Won't write \"New version of b\": it is the new raw binary image itself.\n"},
      {true, "img", "Won't write \"New version of b\": it is the new raw binary image itself.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.hard ? "hard link to " : "symbolic link to ") + row.input);
    const std::string folder = MakeTempFolder();
    PutFiles(folder, inputs);
    if (row.hard) {
      fs::create_hard_link(folder + "/" + row.input, folder + "/New version of b");
    } else {
      fs::create_symlink(row.input, folder + "/New version of b");
    }
    const Files before = FilesIn(folder);
    const Outcome outcome = RunProgram("imgwrap", folder, "b\nimg\n\n");
    EXPECT_EQ(row.err, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(before, FilesIn(folder)));
    fs::remove_all(folder);
  }
}

TEST_F(ImgwrapOnLinux, AnImageThatCannotBeMeasuredIsRefused) {
  // A pipe has no end to seek to; measured, its size would come back as the largest count,
  // and adding a header to that would wrap round to the size of this backup.
  PutFiles(folder_, {{"b", header.substr(1)}});
  ASSERT_EQ(0, mkfifo((folder_ + "/img").c_str(), 0644));
  const Outcome outcome = RunProgram("imgwrap", folder_, "b\nimg\n\n");
  EXPECT_EQ(cannot_measure, outcome.err);
  EXPECT_EQ(1, outcome.status);
  EXPECT_FALSE(fs::exists(folder_ + "/New version of b"));
}

TEST_F(ImgwrapOnLinux, ReplacesALinkOfTheNewNameAndNotWhatItPointsTo) {
  PutFiles(folder_, With(inputs, {{"elsewhere", "someone's file"}}));
  fs::create_symlink("elsewhere", folder_ + "/New version of b");
  const Outcome outcome = RunProgram("imgwrap", folder_, "b\nimg\n\n");
  EXPECT_EQ(finished, outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", DiffFiles(With(inputs, {{"elsewhere", "someone's file"},
                                        {"New version of b", header + image}}),
                          FilesIn(folder_)));
}

// Runs imgwrap allowed only the standard streams and `more` files open at once, so that
// each open in turn is the first to fail. imgwrap holds at most three: the two inputs and
// the new version's temporary file.
Outcome RunWithOpenFiles(const std::string& folder, int more) {
  // No descriptor of this test program may reach imgwrap and take a place.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  setenv("E2E_LAUNCHER", ("prlimit --nofile=" + std::to_string(3 + more)).c_str(), 1);
  const Outcome outcome = RunProgram("imgwrap", folder, "b\nimg\n\n");
  unsetenv("E2E_LAUNCHER");
  return outcome;
}

TEST_F(ImgwrapOnLinux, EachFailedOpenLeavesTheOlderNewVersionAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
  // Built alike, the programs carry the sanitizers' runtime, which opens files of its own.
  GTEST_SKIP() << "a limit on open files would land on the sanitizers' runtime";
#endif
  const std::string older = DataBytes(1000, 6);
  struct Row {
    int more;
    std::string out, err;
    int status;
    std::string made;  // the new version file afterwards
  };
  // Fewer still would keep the program's own libraries from loading.
  // A limit that is met is told as what it is.
  const auto at_limit = [](const std::string& path) {
    return "Couldn't open \"" + path +
           "\": the program has as many files open as the system lets it have (Too many open "
           "files), a limit that ulimit -n sets. Raise it, or name fewer gametypes at once, and "
           "run again. Nothing was written.\n";
  };
  const Row rows[] = {
      {3, finished, "", 0, header + image},
      {2, prompts, at_limit("New version of b"), 1, older},
      {1, prompts, at_limit("b"), 1, older},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.more);
    PutFiles(folder_, With(inputs, {{"New version of b", older}}));
    const Outcome outcome = RunWithOpenFiles(folder_, row.more);
    EXPECT_EQ(row.out, outcome.out);
    EXPECT_EQ(row.err, outcome.err);
    EXPECT_EQ(row.status, outcome.status);
    EXPECT_EQ("", DiffFiles(With(inputs, {{"New version of b", row.made}}), FilesIn(folder_)));
  }
}

// As root every file is writable; these run imgwrap as an unprivileged user.
class ImgwrapAsUser : public ImgwrapOnLinux {
 protected:
  void SetUp() override {
    ImgwrapOnLinux::SetUp();
    if (IsSkipped()) return;
    chmod(folder_.c_str(), 0777);
  }
  // Puts the files there, each writable by the user unless named `read_only`.
  void Put(const Files& files, const std::string& read_only) {
    PutFiles(folder_, files);
    for (const auto& file : files) {
      chmod((folder_ + "/" + file.first).c_str(), file.first == read_only ? 0444 : 0666);
    }
  }
};

TEST_F(ImgwrapAsUser, RefusesAReadOnlyInputWhileMeasuringIt) {
  for (const char* read_only : {"b", "img"}) {
    SCOPED_TRACE(read_only);
    Put(inputs, read_only);
    const Outcome outcome = RunProgram("imgwrap", folder_, "b\nimg\n\n", true);
    EXPECT_EQ(prompts, outcome.out);
    EXPECT_EQ(cannot_measure, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(inputs, FilesIn(folder_)));
  }
}

TEST_F(ImgwrapAsUser, LeavesAReadOnlyNewVersionFileAsItWas) {
  const Files before = With(inputs, {{"New version of b", "older"}});
  Put(before, "New version of b");
  const Outcome outcome = RunProgram("imgwrap", folder_, "b\nimg\n\n", true);
  EXPECT_EQ("Couldn't open the new file.\n", outcome.err);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ("", DiffFiles(before, FilesIn(folder_)));
}

// With console input held open, each wait must really wait.
class ImgwrapWaits : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    PutFiles(folder_, inputs);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string folder_;
};

TEST_F(ImgwrapWaits, ForEachAnswerOnThePromptsLineAndForTheLastKey) {
  Session session = Start("imgwrap", folder_);
  ASSERT_TRUE(WaitForOut(session, first_prompt));
  EXPECT_TRUE(KeepsRunning(session));
  EXPECT_EQ(first_prompt, session.outcome.out);
  Send(session, "b\n");
  ASSERT_TRUE(WaitForOut(session, prompts));
  EXPECT_TRUE(KeepsRunning(session));
  EXPECT_EQ(prompts, session.outcome.out);
  Send(session, "img\n");
  ASSERT_TRUE(WaitForOut(session, "Finished.\n"));
  EXPECT_TRUE(KeepsRunning(session));
  // Written and closed before "Finished." shows.
  EXPECT_EQ("", DiffFiles(With(inputs, {{"New version of b", header + image}}), FilesIn(folder_)));
  Send(session, "k");
  EXPECT_TRUE(Ends(session));
  const Outcome outcome = Close(session);
  EXPECT_EQ(finished, outcome.out);
  EXPECT_EQ(0, outcome.status);
}

TEST_F(ImgwrapWaits, ShowsAnErrorAtOnceThenWaitsForOneKey) {
  Session session = Start("imgwrap", folder_);
  Send(session, "b\nnothere\n");
  EXPECT_EQ(prompts, FailsThenWaitsForOneKey(session, cannot_measure).out);
}

}  // namespace
