// What the programs promise around the moment their results take their names: slotread's
// three files all new or all old, whatever stops it or refuses it; a switch cut short by a
// forced kill, which slotwrite refuses and slotread run again completes; a set-aside file
// that stays; two runs into one folder; an interrupt once the results have their names; a
// file-size limit in the middle of a copy; result names as long as the file system takes.
// Signals, links, users and strace are Linux matters, so every case here runs on the Linux
// programs only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"

namespace fs = std::filesystem;

namespace {

const std::string slot_prompts = "Raw binary image name: \nVela Gametype name: \n";
const std::string interrupted =
    "Interrupted: the unfinished new file was removed; an older file of its name is as it "
    "was.\n";

std::string ImageOf(unsigned seed) {
  return Block("") + Block(DataBytes(bytes_per_block, 9)) + SampleArea("Alpha", seed) + Block("");
}

// An older extraction whose three files differ from any new one.
const Files older_folder = {{"Alpha/", ""},
                            {"Alpha/meta.txt", "older meta"},
                            {"Alpha/data.bin", "older data"},
                            {"Alpha/image.bin", "older image"}};

// The names under `folder` that no run may leave behind: temporaries and older files set
// aside.
std::string Leftovers(const std::string& folder) {
  std::string left;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".partial-") != std::string::npos || name.find(".older-") != std::string::npos) {
      left += name + " ";
    }
  }
  return left;
}

// What a cut switch leaves in the gametype folder `folder`/Alpha: its three names' set-aside
// files and temporaries, as paths from `folder`, sorted.
std::vector<std::string> CutLeftovers(const std::string& folder) {
  static const std::regex leftover(
      "(meta\\.txt|data\\.bin|image\\.bin)\\.(older|partial)-[a-z0-9]{6}");
  std::vector<std::string> left;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder + "/Alpha", error)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, leftover)) left.push_back("Alpha/" + name);
  }
  std::sort(left.begin(), left.end());
  return left;
}

// The paths quoted and joined as the programs list them.
std::string Listed(const std::vector<std::string>& paths) {
  std::string listed;
  for (const std::string& path : paths) listed += (listed.empty() ? "\"" : ", \"") + path + "\"";
  return listed;
}

// Runs slotread in `folder` under strace with `injection` (an -e of its own), the answers
// piped in, into `outcome`; false where strace is not installed.
bool SlotreadTraced(const std::string& folder, const std::string& injection, Outcome& outcome) {
  const std::vector<std::string> strace = Traced(folder + ".trace", injection);
  if (strace.empty()) return false;
  Session session = Start("slotread", folder, false, {}, false, strace);
  Send(session, "img\nAlpha\n\n");
  outcome = Close(session);
  return true;
}


class CommitTest : public AsUserTest {};

TEST_F(CommitTest, SlotreadStoppedAroundItsRenamesLeavesTheFolderAllOldOrAllNew) {
  const std::string image = ImageOf(1);
  const Files extracted = Extracted("Alpha", "Alpha", 1);
  const std::string alpha = folder_ + "/Alpha/";
  // How far the switch has gone, read off the folder: 0 before the first rename, then one
  // step for each older file moved aside and each new one moved in, to 6.
  const auto stage = [&] {
    int done = 0;
    for (const char* name : {"meta.txt", "data.bin", "image.bin"}) {
      if (ReadWholeFile(alpha + name) == extracted.at("Alpha/" + std::string(name))) ++done;
    }
    if (done == 3) return 6;
    for (const char* name : {"meta.txt", "data.bin", "image.bin"}) {
      if (HasEntryStartingWith(alpha, name + std::string(".older-"))) ++done;
    }
    return done;
  };
  struct Row {
    int stage;  // the signal is sent once the switch has gone this far
    int signal_number;
  };
  const Row rows[] = {{0, SIGINT}, {1, SIGINT},  {2, SIGTERM}, {3, SIGHUP},
                      {4, SIGINT}, {5, SIGQUIT}, {6, SIGINT}};
  for (const Row& row : rows) {
    SCOPED_TRACE("signal " + std::to_string(row.signal_number) + " at stage " +
                 std::to_string(row.stage));
    fs::remove_all(alpha);
    PutFiles(folder_, With({{"img", image}}, older_folder));
    // Each sync and rename held for a while, so that the signal can come between them.
    const std::vector<std::string> strace =
        Traced(folder_ + ".trace", "inject=fsync,rename,renameat2:delay_exit=150000");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    Session session = Start("slotread", folder_, false, {}, false, strace);
    Send(session, "img\nAlpha\n");
    const pid_t program = ChildOf(session.pid, "slotread");
    ASSERT_GT(program, 0);
    // Stage 0: the temporaries are there, and held in their syncs.
    WaitUntil(
        [&] {
          return row.stage == 0 ? HasEntryStartingWith(alpha, "meta.txt.partial-")
                                : stage() >= row.stage;
        },
        std::chrono::seconds(30));
    ASSERT_EQ(0, kill(program, row.signal_number));
    const Outcome outcome = Close(session);
    fs::remove(folder_ + ".trace");
    const Files now = FilesIn(folder_);
    if (row.stage == 0) {
      // Stopped before the switch: the temporaries go, and the run says so.
      EXPECT_EQ(interrupted, outcome.err);
      EXPECT_EQ(1, outcome.status);
      EXPECT_EQ("", DiffFiles(With({{"img", image}}, older_folder), now));
    } else {
      // Held off until all three had their names: nothing to remove, and they are whole.
      EXPECT_EQ("Interrupted: \"Alpha/meta.txt\", \"Alpha/data.bin\" and \"Alpha/image.bin\" "
                "had been written whole, and are kept.\n",
                outcome.err);
      EXPECT_EQ(1, outcome.status);
      EXPECT_EQ("", DiffFiles(With({{"img", image}}, extracted), now));
    }
    EXPECT_EQ("", Leftovers(folder_));
  }
}

TEST_F(CommitTest, ASwitchKilledAtAnyStepIsRefusedBySlotwriteAndCompletedBySlotreadAgain) {
  const std::string image = ImageOf(1);
  const Files before = With(With({{"img", image}}, older_folder), {{"Alpha/notes", "mine"}});
  const Files after =
      With(With({{"img", image}}, Extracted("Alpha", "Alpha", 1)), {{"Alpha/notes", "mine"}});
  // The calls of the switch, in the order that slotread makes them, each with its count
  // among the calls of its name: strace counts them so.
  PutFiles(folder_, before);
  Outcome listed;
  if (!SlotreadTraced(folder_, "trace=fsync,rename,renameat2,unlink", listed)) {
    GTEST_SKIP() << "strace is not installed";
  }
  ASSERT_EQ(0, listed.status);
  struct Step {
    std::string name;
    int count;
  };
  std::vector<Step> steps;
  {
    std::ifstream trace(folder_ + ".trace");
    std::map<std::string, int> counts;
    for (std::string line; std::getline(trace, line);) {
      std::istringstream words(line);
      std::string pid, call;
      words >> pid >> call;
      const std::string name = call.substr(0, call.find('('));
      steps.push_back({name, ++counts[name]});
    }
  }
  fs::remove(folder_ + ".trace");
  ASSERT_GE(steps.size(), 10u);
  for (const Step& step : steps) {
    SCOPED_TRACE("killed on entering " + step.name + " number " + std::to_string(step.count));
    fs::remove_all(folder_ + "/Alpha");
    PutFiles(folder_, before);
    Outcome killed;
    SlotreadTraced(folder_,
                   "inject=" + step.name + ":signal=SIGKILL:when=" + std::to_string(step.count),
                   killed);
    fs::remove(folder_ + ".trace");
    ASSERT_EQ(std::string::npos, killed.out.find("Finished.")) << killed.out;
    const Files cut = FilesIn(folder_);
    const std::vector<std::string> leftovers = CutLeftovers(folder_);
    // Every step but the last sync leaves something behind.
    ASSERT_FALSE(leftovers.empty() && cut != after);
    if (!leftovers.empty()) {
      const Outcome refused = RunProgram("slotwrite", folder_, "img\nAlpha\n\n");
      EXPECT_EQ(slot_prompts, refused.out);
      EXPECT_EQ(LeftoversRefused(Listed(leftovers)), refused.err);
      EXPECT_EQ(1, refused.status);
      EXPECT_EQ("", DiffFiles(cut, FilesIn(folder_)));
    }
    const Outcome again = RunProgram("slotread", folder_, "img\nAlpha\n\n");
    EXPECT_EQ(slot_prompts + (leftovers.empty() ? "" : LeftoversRemoved(Listed(leftovers))) +
                  "Finished.\n",
              again.out);
    EXPECT_EQ("", again.err);
    EXPECT_EQ(0, again.status);
    EXPECT_EQ("", DiffFiles(after, FilesIn(folder_)));
  }
}

TEST_F(CommitTest, AFileThatCantBeRemovedAfterTheSwitchIsNamedInAWarning) {
  const std::string image = ImageOf(1);
  // What a cut run left: removed after this run's own set-aside files.
  const Files cut = {{"Alpha/data.bin.partial-a1b2c3", "unfinished"}};
  const Files before = With(With({{"img", image}}, older_folder), cut);
  const Files extracted = With({{"img", image}}, Extracted("Alpha", "Alpha", 1));
  struct Row {
    const char* what;
    int unlink;  // the removal that fails, counted from the first
  };
  const Row rows[] = {{"the older first file, set aside", 1},
                      {"the older third file, set aside", 3},
                      {"what the cut run left", 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder_ + "/Alpha");
    PutFiles(folder_, before);
    Outcome outcome;
    if (!SlotreadTraced(folder_, "inject=unlink:error=EIO:when=" + std::to_string(row.unlink),
                        outcome)) {
      GTEST_SKIP() << "strace is not installed";
    }
    fs::remove(folder_ + ".trace");
    const std::vector<std::string> left = CutLeftovers(folder_);
    ASSERT_EQ(1u, left.size());
    const std::string kept = left[0];
    std::string warning = "Warning: couldn't remove \"" + kept + "\": Input/output error. ";
    std::string said = "";
    Files after = extracted;
    if (row.unlink <= 3) {
      const std::string older = kept.substr(0, kept.find(".older-"));
      warning += "It is the older \"" + older +
                 "\", set aside while the new files took their names; the new files are in "
                 "place, and it may be deleted.\n";
      said = LeftoversRemoved("\"Alpha/data.bin.partial-a1b2c3\"");
      after[kept] = older_folder.at(older);
    } else {
      warning += "An earlier run left it; the new files are in place, and it may be deleted.\n";
      after = With(after, cut);
    }
    EXPECT_EQ(slot_prompts + warning + said + "Finished.\n", outcome.out);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("", DiffFiles(after, FilesIn(folder_)));
  }
}

TEST_F(CommitTest, AFolderSyncThatFailsIsReportedAndLosesNoOlderFile) {
  const std::string image = ImageOf(1);
  const Files with_older = With({{"img", image}}, older_folder);
  struct Row {
    const char* what;
    Files before;
    int fsync;  // the sync that fails, counted from the first
    std::string err;
    Files after;  // the set-aside files apart
    std::size_t set_aside;
  };
  const Row rows[] = {
      {"the new gametype folder's, in its parent",
       {{"img", image}},
       1,
       "Couldn't make sure that the gametype folder \"Alpha\" is on the disk: the system "
       "reported a failure after it was made (Input/output error). Nothing was written; check "
       "the disk, then run again.\n",
       {{"img", image}},
       0},
      {"the folder's, once the older files are set aside", with_older, 4,
       "Couldn't put the new files into \"Alpha\": the system reported a failure (Input/output "
       "error) when it put the folder on the disk, before they took their names. Check the disk, "
       "then run again. The folder's files are as they were.\n",
       with_older, 0},
      // The older files stay set aside: the new ones may not last a power cut.
      {"the folder's, once the new files are in", with_older, 5,
       "Couldn't make sure that \"Alpha/meta.txt\" is on the disk: the disk reported an I/O "
       "error (Input/output error) after the file had taken its name; it may be failing. Check "
       "the disk, and the file, before you use it. The older files stay beside the new ones, as "
       "<set aside>, for a power cut could yet take the new names: once the disk is checked, run "
       "again, which removes them.\n",
       With({{"img", image}}, Extracted("Alpha", "Alpha", 1)), 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder_ + "/Alpha");
    PutFiles(folder_, row.before);
    Outcome outcome;
    if (!SlotreadTraced(folder_, "inject=fsync:error=EIO:when=" + std::to_string(row.fsync),
                        outcome)) {
      GTEST_SKIP() << "strace is not installed";
    }
    fs::remove(folder_ + ".trace");
    EXPECT_EQ(slot_prompts, outcome.out);
    Files now = FilesIn(folder_);
    const std::vector<std::string> left = CutLeftovers(folder_);
    std::string err = row.err;
    const std::size_t named_at = err.find("<set aside>");
    if (named_at != std::string::npos) {
      std::string named;
      for (const std::string& path : left) named += (named.empty() ? "\"" : ", \"") + path + "\"";
      err.replace(named_at, 11, named);
    }
    EXPECT_EQ(err, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(row.set_aside, left.size());
    for (const std::string& path : left) {
      EXPECT_EQ(older_folder.at(path.substr(0, path.find(".older-"))), now[path]) << path;
      now.erase(path);
    }
    EXPECT_EQ("", DiffFiles(row.after, now));
  }
}

// A wait of more than half a second for another run's folder is told, on the error stream.
const std::string waiting_for_alpha =
    "Waiting for another run of slotread or slotwrite, which is using the gametype folder "
    "\"Alpha\", to end (one stopped with Ctrl-Z waits until it is taken up again). Ctrl-C stops "
    "this run.\n";

TEST_F(CommitTest, SlotwriteWaitsForASlotreadRunIntoTheFolderRatherThanRefuseIt) {
  const std::string image = ImageOf(1);
  PutFiles(folder_, With({{"img", image}}, older_folder));
  // Held in the sync of its first temporary, its three temporaries made, for two seconds.
  const std::vector<std::string> strace =
      Traced(folder_ + ".trace", "inject=fsync:delay_exit=2000000:when=1");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  Session reading = Start("slotread", folder_, false, {}, false, strace);
  Send(reading, "img\nAlpha\n\n");
  ASSERT_TRUE(WaitUntil([&] { return HasEntryStartingWith(folder_ + "/Alpha", "image.bin.partial-"); },
                        std::chrono::seconds(30)));
  const Outcome writing = RunProgram("slotwrite", folder_, "img\nAlpha\n\n");
  const Outcome read = Close(reading);
  fs::remove(folder_ + ".trace");
  EXPECT_EQ(slot_prompts + "Finished.\n", read.out);
  EXPECT_EQ(0, read.status);
  EXPECT_EQ(slot_prompts + "Finished.\n", writing.out);
  EXPECT_EQ(waiting_for_alpha, writing.err);
  EXPECT_EQ(0, writing.status);
  // The new version holds the files that slotread wrote, not the older ones.
  EXPECT_TRUE(ReadWholeFile(folder_ + "/img") == ReadWholeFile(folder_ + "/New version of img"));
}

// An interrupt of a slotread run that made the gametype folder, before its files took their
// names, leaves no folder behind: the temporaries go, then the folder, empty.
// Where they can be made there, under Wine too, which takes SIGINT for the console's Ctrl-C.
class InterruptTest : public FolderTest {};

TEST_F(InterruptTest, SlotreadInterruptedInAFolderItMadeLeavesNoFolder) {
  // Windows removes a file's name only once the last handle to it is closed, and the main
  // thread holds the temporary open while the handler's thread runs: the folder is not
  // empty yet.
  if (UnderLauncher()) GTEST_SKIP() << "Windows keeps the folder, empty, until the process ends";
  const std::string image = ImageOf(1);
  PutFiles(folder_, {{"img", image}});
  const std::vector<std::string> strace =
      Traced(folder_ + ".trace", "inject=fsync:delay_exit=2000000:when=2");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  Session session = Start("slotread", folder_, false, {}, false, strace);
  Send(session, "img\nAlpha\n\n");
  const pid_t program = ChildOf(session.pid, "slotread");
  ASSERT_GT(program, 0);
  ASSERT_TRUE(WaitUntil([&] { return HasEntryStartingWith(folder_ + "/Alpha", "meta.txt.partial-"); },
                        std::chrono::seconds(30)));
  ASSERT_EQ(0, kill(program, SIGINT));
  const Outcome outcome = Close(session);
  fs::remove(folder_ + ".trace");
  EXPECT_EQ("Interrupted: the unfinished new file was removed.\n", outcome.err);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ("", DiffFiles({{"img", image}}, FilesIn(folder_)));
}

// A run held by another's hold on the folder says so after half a second, and goes on once
// it ends; one that gets the folder at once says nothing. The hold is this test's own.
TEST_F(CommitTest, AWaitForAnotherRunsFolderIsToldAndEndsWithIt) {
  const std::string image = ImageOf(1);
  PutFiles(folder_, With({{"img", image}}, older_folder));
  const int held = open((folder_ + "/Alpha").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  for (const char* program : {"slotread", "slotwrite"}) {
    SCOPED_TRACE(program);
    Session session = Start(program, folder_);
    Send(session, "img\nAlpha\n\n");
    ASSERT_TRUE(WaitForErr(session, waiting_for_alpha));
    EXPECT_TRUE(KeepsRunning(session));
    Session second = Start(program, folder_);
    Send(second, "img\nAlpha\n\n");
    ASSERT_TRUE(WaitForErr(second, waiting_for_alpha));
    // The first to get the folder finishes; the other then does too.
    ASSERT_EQ(0, flock(held, LOCK_UN));
    const Outcome outcome = Close(session);
    const Outcome other = Close(second);
    EXPECT_EQ(slot_prompts + "Finished.\n", outcome.out);
    EXPECT_EQ(waiting_for_alpha, outcome.err);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(0, other.status) << other.err;
    ASSERT_EQ(0, flock(held, LOCK_EX));
  }
  close(held);
  const Outcome alone = RunProgram("slotread", folder_, "img\nAlpha\n\n");
  EXPECT_EQ("", alone.err);
  EXPECT_EQ(0, alone.status);
}

TEST_F(CommitTest, SlotreadRefusedOneRenameLeavesTheFolderAllOld) {
  const std::string image = ImageOf(1);
  const Files before = With({{"img", image}}, older_folder);
  const std::string refused_tail =
      "\": the older file of that name is in use or protected (by another program, by its "
      "rights or by its folder's). It is kept as it was; close the program that holds it, or "
      "make it replaceable, then run again. The folder's other files are as they were.\n";
  // A shared folder (sticky, as /tmp is) lets no user move another's file: the older
  // second file is root's, the rest the user's, so the first file has been switched when
  // the second is refused.
  {
    SCOPED_TRACE("a sticky folder, the older second file another user's");
    PutFiles(folder_, before);
    ASSERT_EQ(0, chmod((folder_ + "/Alpha").c_str(), 01777));
    for (const char* name : {"Alpha/meta.txt", "Alpha/image.bin"}) {
      ASSERT_EQ(0, chown((folder_ + "/" + name).c_str(), 65534, 65534));
    }
    ASSERT_EQ(0, chmod((folder_ + "/Alpha/data.bin").c_str(), 0666));
    const Outcome outcome = RunProgram("slotread", folder_, "img\nAlpha\n\n\n", true);
    EXPECT_EQ(slot_prompts, outcome.out);
    EXPECT_EQ("Couldn't replace \"Alpha/data.bin" + refused_tail, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(before, FilesIn(folder_)));
    EXPECT_EQ("", Leftovers(folder_));
  }
  // The third new file refused its name, after both others had theirs.
  {
    SCOPED_TRACE("the third file's rename refused");
    fs::remove_all(folder_ + "/Alpha");
    PutFiles(folder_, before);
    // Only the renames that move a new file in are plain renames; the older files move
    // aside by renameat2, which is left alone.
    const std::vector<std::string> strace =
        Traced(folder_ + ".trace", "inject=rename:error=EACCES:when=3");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    Session session = Start("slotread", folder_, false, {}, false, strace);
    Send(session, "img\nAlpha\n\n\n");
    const Outcome outcome = Close(session);
    fs::remove(folder_ + ".trace");
    EXPECT_EQ(slot_prompts, outcome.out);
    EXPECT_EQ("Couldn't replace \"Alpha/image.bin" + refused_tail, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(before, FilesIn(folder_)));
    EXPECT_EQ("", Leftovers(folder_));
  }
}

TEST_F(CommitTest, SlotreadWontStartOnAnOlderFileThatNoOneMayChange) {
  const std::string image = ImageOf(1);
  const Files before = With({{"img", image}}, older_folder);
  PutFiles(folder_, before);
  const std::string data = folder_ + "/Alpha/data.bin";
  if (system(("chattr +i '" + data + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system keeps no immutable files";
  }
  const Outcome outcome = RunProgram("slotread", folder_, "img\nAlpha\n\n\n");
  EXPECT_EQ(0, system(("chattr -i '" + data + "'").c_str()));
  EXPECT_EQ("Couldn't create the file \"Alpha/data.bin\".\n", outcome.err);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ("", DiffFiles(before, FilesIn(folder_)));
}

TEST_F(CommitTest, TwoSlotreadRunsIntoOneFolderLeaveOneRunsThreeFiles) {
  PutFiles(folder_, {{"one", ImageOf(1)}, {"two", ImageOf(2)}});
  const Files first = Extracted("Alpha", "Alpha", 1);
  const Files second = Extracted("Alpha", "Alpha", 2);
  int mixed = 0;
  for (int attempt = 0; attempt < 150; ++attempt) {
    Session one = Start("slotread", folder_);
    Session two = Start("slotread", folder_);
    Send(one, "one\nAlpha\n\n");
    Send(two, "two\nAlpha\n\n");
    const Outcome first_outcome = Close(one);
    const Outcome second_outcome = Close(two);
    ASSERT_EQ(0, first_outcome.status) << first_outcome.err;
    ASSERT_EQ(0, second_outcome.status) << second_outcome.err;
    Files folder = FilesIn(folder_);
    folder.erase("one");
    folder.erase("two");
    if (folder != first && folder != second) ++mixed;
  }
  EXPECT_EQ(0, mixed);
  EXPECT_EQ("", Leftovers(folder_));
}

// An interrupt at the last wait, the results whole, removes nothing and says so.
TEST_F(InterruptTest, OnceTheResultHasItsNameRemovesNothingAndSaysItIsWhole) {
  // Wine ends a read of a pipe on SIGINT, which Windows never does, and the program may end
  // before the handler's thread begins; a console's read, which Ctrl-C does end, is the
  // console test's case.
  if (UnderLauncher()) GTEST_SKIP() << "Wine ends a pipe's read on SIGINT, as Windows doesn't";
  const std::string image = ImageOf(1);
  const std::string header = DataBytes(whx_header_size, 7);
  struct Row {
    const char* program;
    Files inputs;
    const char* answers;
    const char* result;
  };
  const Row rows[] = {
      {"slotread", {{"img", image}}, "img\nAlpha\n",
       "\"Alpha/meta.txt\", \"Alpha/data.bin\" and \"Alpha/image.bin\" had been written whole, "
       "and are kept"},
      {"slotwrite", With({{"img", image}}, Extracted("Alpha", "Alpha", 1)), "img\nAlpha\n",
       "New version of img"},
      {"imgwrap", {{"b", header + image}, {"img", image}}, "b\nimg\n", "New version of b"},
      {"imgunwrap", {{"b", header + image}}, "b\n", "Raw binary image of b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    StartOver(row.inputs);
    Session session = Start(row.program, folder_);
    Send(session, row.answers);
    ASSERT_TRUE(WaitForOut(session, "Finished.\n"));
    ASSERT_EQ(0, kill(session.pid, SIGINT));
    const Outcome outcome = Close(session);
    const std::string result = row.result;
    const bool several = result[0] == '"';
    EXPECT_EQ("Interrupted: " +
                  (several ? result : "\"" + result + "\" had been written whole, and is kept") +
                  ".\n",
              outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_TRUE(fs::is_regular_file(folder_ + "/" + (several ? "Alpha/data.bin" : result)));
    EXPECT_EQ("", Leftovers(folder_));
  }
}

TEST_F(CommitTest, AFileSizeLimitInTheMiddleOfACopyKeepsTheOlderResultAndSaysSo) {
  // 4 MiB to copy under a limit of 1 MiB.
  const std::string image =
      ImageOf(1) + Block(DataBytes(bytes_per_block, 3)) + std::string(4 << 20, '\x5A');
  const std::string header = DataBytes(whx_header_size, 7);
  const std::vector<std::string> limited = {"sh", "-c", "ulimit -f 2048 && exec \"$0\" \"$@\""};
  struct Row {
    const char* program;
    Files inputs;
    const char* answers;
    std::string out;
    std::string result;
  };
  const Row rows[] = {
      {"slotwrite", With({{"img", image}}, Extracted("Alpha", "Alpha", 1)), "img\nAlpha\n\n",
       slot_prompts, "New version of img"},
      {"imgwrap",
       {{"b", header + image}, {"img", image}},
       "b\nimg\n\n",
       "What is the original WHX backup of the disk called? What is the new raw binary image "
       "name? ",
       "New version of b"},
      {"imgunwrap",
       {{"b", header + image}},
       "b\n\n",
       "What is the WHX backup of the disk called? ",
       "Raw binary image of b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      fs::remove_all(entry.path());
    }
    const Files before = With(row.inputs, {{row.result, "the older result"}});
    PutFiles(folder_, before);
    Session session = Start(row.program, folder_, false, {}, false, limited);
    Send(session, row.answers);
    const Outcome outcome = Close(session);
    EXPECT_EQ(row.out, outcome.out);
    EXPECT_EQ("Couldn't write \"" + row.result +
                  "\": it would be larger than the system lets this program make a file (a "
                  "file-size limit, as ulimit -f sets). The older \"" +
                  row.result + "\" is kept as it was.\n",
              outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(before, FilesIn(folder_)));
  }
}

TEST_F(CommitTest, AResultNameAsLongAsTheFileSystemTakesIsWritten) {
  const std::string image = ImageOf(1);
  const std::string header = DataBytes(whx_header_size, 7);
  // Each result's name is 255 bytes, the most that Linux's file systems take; with
  // ".partial-" and six letters its temporary's would be 270.
  const std::string image_name(255 - 15, 'i');
  const std::string backup_name(255 - 15, 'b');
  const std::string unwrapped_name(255 - 20, 'b');
  struct Row {
    const char* program;
    Files inputs;
    std::string answers;
    std::string result;
    std::string bytes;
  };
  const Row rows[] = {
      {"slotwrite", With({{image_name, image}}, Extracted("Alpha", "Alpha", 1)),
       image_name + "\nAlpha\n\n", "New version of " + image_name, image},
      {"imgwrap",
       {{backup_name, header + image}, {"img", image}},
       backup_name + "\nimg\n\n",
       "New version of " + backup_name,
       header + image},
      {"imgunwrap",
       {{unwrapped_name, header + image}},
       unwrapped_name + "\n\n",
       "Raw binary image of " + unwrapped_name,
       image},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      fs::remove_all(entry.path());
    }
    PutFiles(folder_, row.inputs);
    const Outcome outcome = RunProgram(row.program, folder_, row.answers);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("", DiffFiles(With(row.inputs, {{row.result, row.bytes}}), FilesIn(folder_)));
  }
}

}  // namespace
