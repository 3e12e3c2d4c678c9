// What a run leaves on disk when things go wrong around it: a full disk, an interrupt in
// the middle of a copy, inputs that never end or would block, a disk itself as the image.
// Each result must appear whole or not at all, and an older result stay as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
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

const std::string slot_prompts = "Raw binary image name: \nVela Gametype name: \n";
const std::string wrap_prompts =
    "What is the original WHX backup of the disk called? What is the new raw binary image name? ";
const std::string unwrap_prompt = "What is the WHX backup of the disk called? ";
const std::string list_prompt = "Raw binary image name: \n";
const std::string interrupted =
    "Interrupted: the unfinished new file was removed; an older file of its name is as it "
    "was.\n";
// Follows the older file's quoted name, which in turn follows the message: `Couldn't write "X";
// the disk may be full. The older "X" is kept as it was; ...`.
const std::string older_kept_tail =
    " is kept as it was; to make room, it or other files must go.\n";

// Alpha stands at block 2, after an empty block and one of data; the listing that a later test
// expects of slotlist names that block. Data follows the gametype as well, so a copy cut short or
// shifted would show.
std::string TestImage() {
  return Block("") + Block(DataBytes(bytes_per_block, 9)) + SampleArea("Alpha", 1) + Block("") +
         Block(DataBytes(bytes_per_block, 10));
}

// Stands at the front of each backup here. imgwrap must carry it over unchanged and imgunwrap must
// leave it out.
const std::string header = DataBytes(whx_header_size, 7);

// The names in a folder that are temporaries left behind.
std::string Partials(const std::string& folder) {
  // Looks into subfolders too, since slotread writes inside the gametype's folder. The names are
  // joined into one text, so that a failed comparison with "" shows which ones stayed.
  std::string partials;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".partial-") != std::string::npos) partials += name + " ";
  }
  return partials;
}

TEST_F(SmallDiskTest, AResultThatDoesNotFitLeavesNothingAndKeepsAnOlderOne) {
  const std::string image = TestImage();
  const std::string backup = header + image;
  const Files extracted = Extracted("Alpha", "Alpha", 1);
  const Files older_folder = {{"Alpha/", ""},
                              {"Alpha/meta.txt", "older meta"},
                              {"Alpha/data.bin", "older data"},
                              {"Alpha/image.bin", "older image"}};
  struct Row {
    const char* what;
    const char* program;
    Files inputs;
    Files older;  // an older result, or nothing
    std::string input, out;
    std::string err;  // the message, when no older result is there
    std::string older_name;
    std::uint64_t free_bytes;
  };
  const Row rows[] = {
      // A page each for the first two files, none for the third.
      {"slotread",
       "slotread",
       {{"img", image}},
       older_folder,
       "img\nAlpha\n\n",
       slot_prompts,
       "Couldn't write the file \"Alpha/image.bin\".",
       "Alpha/image.bin",
       2 * 4096},
      {"slotwrite",
       "slotwrite",
       With({{"img", image}}, extracted),
       {{"New version of img", "older new version"}},
       "img\nAlpha\n\n",
       slot_prompts,
       "Couldn't write \"New version of img\"; the disk may be full.",
       "New version of img",
       image.size() / 2},
      {"imgwrap",
       "imgwrap",
       {{"b", backup}, {"img", image}},
       {{"New version of b", "older new version"}},
       "b\nimg\n\n",
       wrap_prompts,
       "Couldn't write \"New version of b\"; the disk may be full.",
       "New version of b",
       image.size() / 2},
      {"imgunwrap",
       "imgunwrap",
       {{"b", backup}},
       {{"Raw binary image of b", "older image"}},
       "b\n\n",
       unwrap_prompt,
       "Couldn't write \"Raw binary image of b\"; the disk may be full.",
       "Raw binary image of b",
       image.size() / 2},
  };
  for (const Row& row : rows) {
    for (const bool with_older : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (with_older ? ", an older result there" : ""));
      for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
        fs::remove_all(entry.path());
      }
      const Files before = With(row.inputs, with_older ? row.older : Files{});
      PutFiles(folder_, before);
      const Files all = With(before, LeaveFree(row.free_bytes));
      const Outcome outcome = RunProgram(row.program, folder_, row.input);
      EXPECT_EQ(row.out, outcome.out);
      EXPECT_EQ(row.err + (with_older ? " The older \"" + row.older_name + "\"" + older_kept_tail
                                      : std::string("\n")),
                outcome.err);
      EXPECT_EQ(1, outcome.status);
      // The gametype folder that slotread made before it wrote goes again: nothing appears.
      EXPECT_EQ("", DiffFiles(all, FilesIn(folder_)));
    }
  }
}

// slotwrite starts its copy before its search: on a disk too small for it, the copy fails
// first, held back here by every read of the search, and says nothing before its turn. Each
// failure of the dialogue up to then is reported as it always was, and no temporary stays.
TEST_F(SmallDiskTest, AnEarlyCopyThatFailsIsReportedOnlyAtItsTurn) {
  const std::string image = TestImage();
  const Files inputs = With({{"img", image}}, Extracted("Alpha", "Alpha", 1));
  const Files without_meta = [&] {
    Files files = inputs;
    files.erase("Alpha/meta.txt");
    return files;
  }();
  const std::string large_meta = inputs.at("Alpha/meta.txt") + std::string(bytes_per_block, 'x');
  struct Row {
    const char* what;
    Files before;
    std::string answers, out, err;
    bool link_meta;  // the new version's name is a second name of the first file
    bool copies;     // the early copy runs, and fails
  };
  const Row rows[] = {
      {"a gametype not found", inputs, "img\nBeta\n\n", slot_prompts,
       "Couldn't find the gametype \"Beta\" in the image. The gametypes in the image are:\n"
       "\"Alpha\"\n",
       false, true},
      {"the first file missing", without_meta, "img\nAlpha\n\n", slot_prompts + "Alpha/meta.txt\n",
       "Couldn't open the first file of the gametype; make sure the directory and file both "
       "exist.\n",
       false, true},
      {"the first file too large", With(inputs, {{"Alpha/meta.txt", large_meta}}), "img\nAlpha\n\n",
       slot_prompts,
       "The gametype's first file \"Alpha/meta.txt\" is larger than 16384 bytes, the most that "
       "fits in its block.\n",
       false, true},
      {"the new version's name a link to the first file", inputs, "img\nAlpha\n\n", slot_prompts,
       "Won't write \"New version of img\": it is the gametype's first file, "
       "\"Alpha/meta.txt\".\n",
       true, true},
      {"a folder under the new version's name", With(inputs, {{"New version of img/", ""}}),
       "img\nAlpha\n\n", slot_prompts, "Couldn't open the new file.\n", false, false},
      {"the copy's own failure, at its turn", inputs, "img\nAlpha\n\n", slot_prompts,
       "Couldn't write \"New version of img\"; the disk may be full.\n", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A row of an early copy means something only where the copy met the full disk before
    // the run's end; on a loaded machine its thread may not have begun by then: run again.
    for (int attempt = 1;; ++attempt) {
      for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
        fs::remove_all(entry.path());
      }
      PutFiles(folder_, row.before);
      Files before = row.before;
      if (row.link_meta) {
        fs::create_hard_link(folder_ + "/Alpha/meta.txt", folder_ + "/New version of img");
        before["New version of img"] = before.at("Alpha/meta.txt");
      }
      const Files all = With(before, LeaveFree(image.size() / 2));
      const std::string trace = folder_ + "/../" + fs::path(folder_).filename().string() + ".trace";
      const std::vector<std::string> strace = Traced(trace, "inject=pread64:delay_exit=30000");
      if (strace.empty()) GTEST_SKIP() << "strace is not installed";
      Session session = Start("slotwrite", folder_, false, {}, false, strace);
      Send(session, row.answers);
      const Outcome outcome = Close(session);
      EXPECT_EQ(row.out, outcome.out);
      EXPECT_EQ(row.err, outcome.err);
      EXPECT_EQ(1, outcome.status);
      EXPECT_EQ("", DiffFiles(all, FilesIn(folder_)));
      const bool copy_failed = ReadWholeFile(trace).find("ENOSPC") != std::string::npos;
      fs::remove(trace);
      if (row.copies && !copy_failed && attempt < 5) continue;
      EXPECT_EQ(row.copies, copy_failed)
          << "the early copy " << (row.copies ? "didn't fail" : "ran");
      break;
    }
  }
}

// Signals, links, pipes and devices are Linux matters; Wine turns none of them into what a
// Windows program would meet.
class FaultsOnLinux : public OnLinuxTest {};

TEST_F(FaultsOnLinux, AnInterruptInTheMiddleOfACopyLeavesTheOlderResultAndNoTemporary) {
  // Inputs of 2 GiB whose first 512 MiB are data: the copy takes long enough to be caught
  // in the middle, and the rest takes no room.
  constexpr std::uint64_t size = std::uint64_t{2} << 30;
  constexpr std::uint64_t data = std::uint64_t{512} << 20;
  const std::string image_path = folder_ + "/img";
  ASSERT_TRUE(WriteDataThenHole(image_path, SampleArea("Alpha", 1), data, size));
  ASSERT_TRUE(WriteDataThenHole(folder_ + "/b", header, data, whx_header_size + size));
  PutFiles(folder_, Extracted("Alpha", "Alpha", 1));
  struct Row {
    const char* program;
    const char* input;
    const char* result;
  };
  const Row rows[] = {{"slotwrite", "img\nAlpha\n", "New version of img"},
                      {"imgwrap", "b\nimg\n", "New version of b"},
                      {"imgunwrap", "b\n", "Raw binary image of b"}};
  for (const Row& row : rows) {
    // SIGHUP the last, where no older result is there: none is said to be kept.
    for (const int signal_number :
         {SIGINT, SIGTERM, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGHUP}) {
      const bool older = signal_number != SIGHUP;
      SCOPED_TRACE(std::string(row.program) + " stopped by signal " +
                   std::to_string(signal_number) + (older ? "" : ", no older result there"));
      const std::string result = folder_ + "/" + row.result;
      if (older) {
        WriteWholeFile(result, "the older result");
      } else {
        fs::remove(result);
      }
      Session session = Start(row.program, folder_);
      Send(session, row.input);
      // Wait until the temporary holds a few MiB: the copy is under way.
      bool copying = false;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!copying && std::chrono::steady_clock::now() < give_up) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
          const std::string name = entry.path().filename().string();
          if (name.find(".partial-") != std::string::npos && entry.file_size() > (4u << 20)) {
            copying = true;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_TRUE(copying) << "no temporary file grew";
      kill(session.pid, signal_number);
      const Outcome outcome = Close(session);
      EXPECT_EQ(older ? interrupted : "Interrupted: the unfinished new file was removed.\n",
                outcome.err);
      EXPECT_EQ(1, outcome.status);
      if (older) {
        EXPECT_EQ("the older result", ReadWholeFile(result));
      } else {
        EXPECT_FALSE(fs::exists(result));
      }
      EXPECT_EQ("", Partials(folder_));
      EXPECT_EQ(size, fs::file_size(image_path));
    }
  }
}

// The copy that slotwrite starts before its search, each piece of it held for a while, is
// still running when the search fails: it stops, and its temporary goes, closed, before the
// message waits for its key.
TEST_F(FaultsOnLinux, AGametypeNotFoundWhileTheCopyRunsLeavesNoTemporary) {
  // 32 MiB, which the copy writes in pieces of 128 KiB.
  constexpr std::uint64_t size = std::uint64_t{32} << 20;
  // 32 MiB in pieces of 128 KiB make 256 writes. Held 20 ms each, one after another, they take at
  // least 5 seconds, far longer than the search for a name should.
  constexpr std::uint64_t pieces = size / (128 << 10);
  // The data fills the whole size, leaving no hole that the copy could skip and so finish with
  // fewer writes.
  ASSERT_TRUE(WriteDataThenHole(folder_ + "/img", SampleArea("Alpha", 1), size, size));
  PutFiles(folder_, Extracted("Alpha", "Alpha", 1));
  const std::string trace = folder_ + ".trace";
  const std::vector<std::string> strace = Traced(trace, "inject=pwrite64:delay_exit=20000");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  Session session = Start("slotwrite", folder_, false, {}, false, strace);
  // The line for the closing key is held back, so the program stays alive at its message while its
  // files and descriptors are looked at.
  Send(session, "img\nBeta\n");
  // The session's pid is strace's here. The descriptors to look at are those of the program, its
  // child.
  const pid_t program = ChildOf(session.pid, "slotwrite");
  ASSERT_GT(program, 0);
  const std::string message =
      "Couldn't find the gametype \"Beta\" in the image. The gametypes in the image are:\n"
      "\"Alpha\"\n";
  ASSERT_TRUE(WaitForErr(session, message));
  EXPECT_EQ("", Partials(folder_));
  std::string open_partials;
  const std::string descriptors = "/proc/" + std::to_string(program) + "/fd";
  for (const fs::directory_entry& entry : fs::directory_iterator(descriptors)) {
    // A descriptor may close between the listing and this look at it. The error code turns that
    // into an empty target, which matches nothing, where the other overload would throw.
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    // Linux shows a removed but still open file as its old path with " (deleted)" after it. The
    // search therefore also finds a temporary that has lost its name but still holds its room on
    // the disk, which Partials can't see.
    if (target.find(".partial-") != std::string::npos) open_partials += target + " ";
  }
  EXPECT_EQ("", open_partials);
  const Outcome outcome = FailsThenWaitsForOneKey(session, message);
  EXPECT_EQ(slot_prompts, outcome.out);
  const std::string traced = ReadWholeFile(trace);
  std::uint64_t copies = 0;
  // Counts calls by their opening "pwrite64(". When strace splits a call of one thread around
  // another's, the second half reads "<... pwrite64 resumed>" and isn't counted again.
  for (std::size_t at = 0; (at = traced.find("pwrite64(", at)) != std::string::npos; ++at) {
    ++copies;
  }
  EXPECT_GT(copies, 0u) << "the copy never started";
  // Between 1 and 255 writes prove that the copy was really stopped under way; 256 or more would
  // mean that the search's failure came too late to test anything.
  EXPECT_LT(copies, pieces) << "the copy ran to its end";
  fs::remove(trace);
}

TEST_F(FaultsOnLinux, InputsThatNeverEndOrWouldBlockAreRefusedAtOnce) {
  // Nobody ever opens this pipe for writing, so a plain open for reading would block. PutFiles
  // can't make a pipe, so it is made once here and appears in the expected files of each row.
  ASSERT_EQ(0, mkfifo((folder_ + "/pipe").c_str(), 0644));
  const Files pipe = {{"pipe", "<pipe>"}};
  const Files image = {{"img", TestImage()}};
  const Files extracted = Extracted("Alpha", "Alpha", 1);
  struct Row {
    const char* program;
    Case row;
  };
  const Row rows[] = {
      {"slotread",
       {"a pipe as the image",
        {},
        "pipe\nAlpha\n\n",
        slot_prompts,
        "Couldn't open input file.\n",
        1,
        pipe}},
      {"slotread",
       {"a device that never ends as the image",
        {},
        "/dev/zero\nAlpha\n\n",
        slot_prompts,
        "Couldn't open input file.\n",
        1,
        pipe}},
      {"slotwrite",
       {"a pipe as the image",
        {},
        "pipe\nAlpha\n\n",
        slot_prompts,
        "Couldn't open input file.\n",
        1,
        pipe}},
      {"slotwrite",
       {"a device that never ends as the image",
        {},
        "/dev/zero\nAlpha\n\n",
        slot_prompts,
        "Couldn't open input file.\n",
        1,
        pipe}},
      {"imgwrap",
       {"a device that never ends as the image",
        {{"b", header}},
        "b\n/dev/zero\n\n",
        wrap_prompts,
        "Couldn't open temp file for FileSize().\n",
        1,
        With(pipe, {{"b", header}})}},
      {"slotlist",
       {"a pipe as the image",
        {},
        "pipe\n\n",
        list_prompt,
        "Couldn't open input file.\n",
        1,
        pipe}},
      {"slotlist",
       {"a device that never ends as the image",
        {},
        "/dev/zero\n\n",
        list_prompt,
        "Couldn't open input file.\n",
        1,
        pipe}},
      {"imgunwrap",
       {"a pipe as the backup",
        {},
        "pipe\n\n",
        unwrap_prompt,
        "Couldn't open the WHX backup file.\n",
        1,
        pipe}},
      {"imgunwrap",
       {"a device that never ends as the backup",
        {},
        "/dev/zero\n\n",
        unwrap_prompt,
        "Couldn't open the WHX backup file.\n",
        1,
        pipe}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    const Outcome outcome = [&] {
      PutFiles(folder_, row.row.before);
      // A program that did block would be killed at run_limit and fail on its status, 137 in place
      // of 1, without hanging the test.
      return RunProgram(row.program, folder_, row.row.input);
    }();
    SCOPED_TRACE(row.row.what);
    EXPECT_EQ(row.row.out, outcome.out);
    EXPECT_EQ(row.row.err, outcome.err);
    EXPECT_EQ(row.row.status, outcome.status);
    EXPECT_EQ("", DiffFiles(row.row.after, FilesIn(folder_)));
    // Only the imgwrap row puts a "b" there; for the others remove finds nothing, which is no
    // error. Left in place it would be unexpected in the next row.
    fs::remove(folder_ + "/b");
  }
  // A gametype file that is a pipe is refused as a missing one is, without waiting for it.
  PutFiles(folder_, With(image, extracted));
  // mkfifo fails on a name that exists, so the real file has to go first. The image and meta.txt
  // stay good, which takes slotwrite as far as its second file.
  fs::remove(folder_ + "/Alpha/data.bin");
  ASSERT_EQ(0, mkfifo((folder_ + "/Alpha/data.bin").c_str(), 0644));
  const Outcome outcome = RunProgram("slotwrite", folder_, "img\nAlpha\n\n");
  EXPECT_EQ(
      "Couldn't open the second file of the gametype; make sure the directory and file both "
      "exist.\n",
      outcome.err);
  EXPECT_EQ(1, outcome.status);
}

// A name in a folder and the two files that its link points to in turn.
struct Swapped {
  // The file and the pipe are link targets, read from the folder that holds the link: for the name
  // "Alpha/data.bin" the file is "../data.bin".
  std::string name;
  std::string file;
  std::string pipe;
};

// Swaps each name between a link to its file and a link to its pipe, as fast as it can,
// until it is destroyed: a program that looked at the name and then opened it would often
// open the pipe after it had seen the file, and wait there for a writer.
class Swapper {
 public:
  Swapper(const std::string& folder, const std::vector<Swapped>& names)
      : thread_([this, folder, names] {
          for (bool to_pipe = true; !stop_; to_pipe = !to_pipe) {
            for (const Swapped& swapped : names) {
              const std::string path = folder + "/" + swapped.name;
              fs::create_symlink(to_pipe ? swapped.pipe : swapped.file, path + ".next");
              // The rename replaces the old link in one step, so a program finds either the file
              // or the pipe under the name, with no moment in between when a swap leaves it
              // missing. Linking directly would fail, as the name exists.
              fs::rename(path + ".next", path);
            }
          }
        }) {}
  ~Swapper() {
    stop_ = true;
    // A std::thread destroyed while still joinable ends the whole test program. After the join the
    // names also stand still, whichever way they last pointed.
    thread_.join();
  }

 private:
  // Must be declared before thread_: members are initialised in this order, and the thread reads
  // the flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(FaultsOnLinux, AnInputSwappedBetweenAFileAndAPipeIsReadOrRefusedButNeverWaitedOn) {
  const std::string image = TestImage();
  const Files extracted = Extracted("Alpha", "Alpha", 1);
  PutFiles(folder_, With({{"img", image},
                          {"b", header + image},
                          {"meta.txt", extracted.at("Alpha/meta.txt")},
                          {"data.bin", extracted.at("Alpha/data.bin")}},
                         extracted));
  ASSERT_EQ(0, mkfifo((folder_ + "/pipe").c_str(), 0644));
  const Swapped swapped_image = {"image", "img", "pipe"};
  const Swapped swapped_backup = {"backup", "b", "pipe"};
  struct Row {
    const char* program;
    std::string input;
    std::vector<Swapped> swapped;
    std::string out;  // of a run that read its inputs
    std::string err;  // of one that met a pipe
    int runs;
    std::string result;  // a file that a run that read its inputs writes, and its bytes
    std::string result_bytes;
  };
  const Row rows[] = {
      {"slotlist",
       "image\n\n",
       {swapped_image},
       list_prompt + "\"Alpha\" at block 2: files \"meta.txt\", \"data.bin\", \"image.bin\"\n"
                     "The image holds 1 gametype.\nTo take every gametype out, each into a "
                     "folder named after it:\n  slotread \"image\" --all\nFinished.\n",
       "Couldn't open input file.\n",
       300,
       "",
       ""},
      {"slotread",
       "image\nAlpha\n\n",
       {swapped_image},
       slot_prompts + "Finished.\n",
       "Couldn't open input file.\n",
       60,
       "Alpha/data.bin",
       extracted.at("Alpha/data.bin")},
      {"slotwrite",
       "image\nAlpha\n\n",
       {swapped_image},
       slot_prompts + "Finished.\n",
       "Couldn't open input file.\n",
       60,
       "New version of image",
       image},
      {"imgunwrap",
       "backup\n\n",
       {swapped_backup},
       unwrap_prompt + "Finished.\n",
       "Couldn't open the WHX backup file.\n",
       60,
       "Raw binary image of backup",
       image},
      {"imgwrap",
       "backup\nimage\n\n",
       {swapped_backup, swapped_image},
       wrap_prompts + "Finished.\n",
       "Couldn't open temp file for FileSize().\n",
       60,
       "New version of backup",
       header + image},
      {"slotwrite",
       "img\nAlpha\n\n",
       {{"Alpha/data.bin", "../data.bin", "../pipe"}},
       slot_prompts + "Finished.\n",
       "Couldn't open the second file of the gametype; make sure the directory and file both "
       "exist.\n",
       60,
       "New version of img",
       image},
      // A first file that can't be read is no other gametype's: the run always goes on.
      {"slotread",
       "img\nAlpha\n\n",
       {{"Alpha/meta.txt", "../meta.txt", "../pipe"}},
       slot_prompts + "Finished.\n",
       "",
       60,
       "Alpha/image.bin",
       extracted.at("Alpha/image.bin")},
  };
  int read = 0;
  int refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.program) + " on " + row.swapped[0].name);
    {
      const Swapper swapper(folder_, row.swapped);
      for (int run = 0; run < row.runs; ++run) {
        Session session = Start(row.program, folder_);
        Send(session, row.input);
        const Outcome outcome = CloseWithin(session, std::chrono::seconds(5));
        if (outcome.status == 128 + SIGKILL) {
          ADD_FAILURE() << "run " << run << " hung and was killed";
          break;
        }
        if (outcome.status == 0) {
          ++read;
          EXPECT_EQ(row.out, outcome.out);
          EXPECT_EQ("", outcome.err);
        } else {
          ++refused;
          EXPECT_EQ(1, outcome.status);
          // slotwrite reads a gametype's files again at the end, and one that is a pipe by
          // then is a file that changed.
          const std::string changed =
              "\"" + row.swapped[0].name +
              "\" changed while the program ran: it is no longer what was read at the start. No "
              "file was written or replaced; run again once nothing writes to it.\n";
          const bool slotwrites_file = std::string(row.program) == "slotwrite" &&
                                       row.swapped[0].name.rfind("Alpha/", 0) == 0;
          if (!(slotwrites_file && outcome.err == changed)) EXPECT_EQ(row.err, outcome.err);
        }
      }
    }
    // The last run that read its inputs wrote what the files give, never the pipe's nothing.
    if (!row.result.empty() && fs::exists(folder_ + "/" + row.result)) {
      EXPECT_EQ(row.result_bytes, ReadWholeFile(folder_ + "/" + row.result));
    }
  }
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ("", Partials(folder_));
}

TEST_F(FaultsOnLinux, ResultsReplaceALinkAndNeverWriteWhereItPoints) {
  const Files elsewhere = {{"elsewhere", "someone's file"}};
  const Files image = {{"img", TestImage()}};
  PutFiles(folder_, With(With(image, elsewhere), {{"Alpha/", ""}}));
  // The target is read from inside Alpha, so "../elsewhere" is the file at the top of the folder.
  fs::create_symlink("../elsewhere", folder_ + "/Alpha/data.bin");
  Outcome outcome = RunProgram("slotread", folder_, "img\nAlpha\n\n");
  EXPECT_EQ(0, outcome.status);
  // FilesIn lists a link as "-> " and its target, so a link left in place would differ from the
  // expected bytes, and a write through it would show in "elsewhere".
  EXPECT_EQ("", DiffFiles(With(With(image, elsewhere), Extracted("Alpha", "Alpha", 1)),
                          FilesIn(folder_)));

  fs::create_symlink("elsewhere", folder_ + "/New version of img");
  outcome = RunProgram("slotwrite", folder_, "img\nAlpha\n\n");
  EXPECT_EQ(0, outcome.status);
  // The gametype goes back in unedited, so the new version must equal the image byte for byte.
  EXPECT_EQ("", DiffFiles(With(With(With(image, elsewhere), Extracted("Alpha", "Alpha", 1)),
                               {{"New version of img", TestImage()}}),
                          FilesIn(folder_)));
}

TEST_F(FaultsOnLinux, ADiskItselfCanBeTheImage) {
  const std::string image = TestImage();
  PutFiles(folder_, {{"img", image}});
  FILE* attach = popen(("losetup --find --show \"" + folder_ + "/img\" 2>/dev/null").c_str(), "r");
  char device[256] = {};
  const bool attached = attach != nullptr && fgets(device, sizeof device, attach) != nullptr;
  if (attach != nullptr) pclose(attach);
  if (!attached) GTEST_SKIP() << "no loop device can be attached here";
  std::string device_path(device);
  device_path.erase(device_path.find_last_not_of('\n') + 1);
  fs::create_symlink(device_path, folder_ + "/disk");

  const Outcome read = RunProgram("slotread", folder_, "disk\nAlpha\n\n");
  const Outcome wrote = RunProgram("slotwrite", folder_, "disk\nAlpha\n\n");
  // Named by its own path, the new version goes into the current folder, not into /dev,
  // which the system keeps in memory.
  const std::string device_name = fs::path(device_path).filename().string();
  const Outcome by_path = RunProgram("slotwrite", folder_, device_path + "\nAlpha\n\n");
  std::system(("losetup --detach " + device_path).c_str());
  const auto disk_line = [this](const std::string& name) {
    return "\"" + name + "\" is a disk, not a file: its new version goes into the current "
           "folder, \"" + fs::canonical(folder_).string() + "\".\n";
  };
  EXPECT_EQ(slot_prompts + "Finished.\n", read.out);
  EXPECT_EQ("", read.err);
  EXPECT_EQ(0, read.status);
  EXPECT_EQ(slot_prompts + disk_line("disk") + "Finished.\n", wrote.out);
  EXPECT_EQ("", wrote.err);
  EXPECT_EQ(0, wrote.status);
  EXPECT_EQ(slot_prompts + disk_line(device_path) + "Finished.\n", by_path.out);
  EXPECT_EQ("", by_path.err);
  EXPECT_EQ(0, by_path.status);
  EXPECT_FALSE(fs::exists("/dev/New version of " + device_name));
  EXPECT_EQ("", DiffFiles(With({{"img", image},
                                {"disk", "-> " + device_path},
                                {"New version of disk", image},
                                {"New version of " + device_name, image}},
                               Extracted("Alpha", "Alpha", 1)),
                          FilesIn(folder_)));
}

TEST_F(FaultsOnLinux, WhereBlocksCanBeSharedTheNewVersionTakesNoRoom) {
  // A small XFS of its own, which shares blocks between files (reflinks).
  const std::string backing = folder_ + "/fs";
  const std::string disk = folder_ + "/mnt";
  fs::create_directory(disk);
  { std::ofstream(backing, std::ios::binary); }
  fs::resize_file(backing, std::uint64_t{512} << 20);
  const std::string mkfs = "mkfs.xfs -q -m reflink=1 \"" + backing + "\" >/dev/null 2>&1";
  const std::string mount_it = "mount -o loop \"" + backing + "\" \"" + disk + "\" 2>/dev/null";
  if (std::system(mkfs.c_str()) != 0 || std::system(mount_it.c_str()) != 0) {
    GTEST_SKIP() << "no XFS with reflinks can be made and mounted here (it takes root, "
                    "mkfs.xfs and a loop device)";
  }
  // 32 MiB of data around the gametype, so that a copy would show in the free space.
  const std::string around = DataBytes(16 << 20, 5);
  const std::string image = around + SampleArea("Alpha", 1) + around;
  const std::string edited_data = DataBytes(gametype_section_length, 77);
  std::string expected = image;
  expected.replace(around.size() + 2 * bytes_per_block, edited_data.size(), edited_data);
  PutFiles(disk, With({{"img", image}}, Extracted("Alpha", "Alpha", 1)));
  PutFiles(disk, {{"Alpha/data.bin", edited_data}});
  sync();
  struct statvfs before;
  statvfs(disk.c_str(), &before);

  const Outcome outcome = RunProgram("slotwrite", disk, "img\nAlpha\n\n");
  struct statvfs after;
  statvfs(disk.c_str(), &after);
  const std::uint64_t taken = (before.f_bfree - after.f_bfree) * before.f_frsize;
  const std::string written = ReadWholeFile(disk + "/New version of img");
  const std::string image_after = ReadWholeFile(disk + "/img");
  const std::string left = Partials(disk);
  // On a terminal the run says that it copied nothing, where a speed would be its scan's; in
  // the 77 columns of a terminal that tells no width, the name shortened to make room.
  Session session = Start("slotwrite", disk, false, {}, true);
  Send(session, "img\nAlpha\n\n");
  const Outcome shown = Close(session);
  std::system(("umount \"" + disk + "\"").c_str());

  EXPECT_EQ(slot_prompts + "Finished.\n", outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  EXPECT_TRUE(written == expected) << "the new version differs from the image with the edit";
  EXPECT_TRUE(image_after == image) << "the image changed";
  EXPECT_EQ("", left);
  EXPECT_LT(taken, std::uint64_t{4} << 20) << "the new version took " << taken << " bytes";
  EXPECT_EQ(0, shown.status);
  EXPECT_TRUE(std::regex_match(
      shown.err,
      std::regex("Wrote \"New ver(sion |\\.\\.\\.)of img\": 32\\.1 MiB in (under 0\\.1 s|[0-9.]+ "
                 "s), blocks shared, not copied\\.\r\nChanged: \"Alpha\" at block "
                 "1024\\.\r\n")))
      << shown.err;
}

TEST(Answers, ANulByteNamesNoFile) {
  const std::string image = TestImage();
  const Files files = {{"img", image}, {"b", header + image}};
  // The length must be given: built from the literal alone, the string would stop at the NUL and
  // be just "img". 3 + 1 + 4 bytes make 8.
  const std::string nul_image("img\0junk", 8);
  // "img" and "b" both exist, so a program that cut the name at the NUL would open a good file and
  // succeed. Expecting the same files afterwards also rules out a result written under the
  // shortened name.
  const Case slot = {
      "", files, nul_image + "\nAlpha\n\n", slot_prompts, "Couldn't open input file.\n", 1, files};
  RunCase("slotread", slot);
  RunCase("slotwrite", slot);
  RunCase("imgwrap", {"", files, "b\n" + nul_image + "\n\n", wrap_prompts,
                      "Couldn't open temp file for FileSize().\n", 1, files});
  RunCase("slotlist",
          {"", files, nul_image + "\n\n", list_prompt, "Couldn't open input file.\n", 1, files});
  // Again 8 bytes, 1 + 1 + 4 and the two newlines, so here the count takes in the line ends as
  // well.
  RunCase("imgunwrap", {"", files, std::string("b\0junk\n\n", 8), unwrap_prompt,
                        "Couldn't open the WHX backup file.\n", 1, files});
}

}  // namespace

// An interrupt before anything is written, at a prompt, says so: every interrupt tells what
// is on the disk, and ends the run with status 1.
TEST_F(FaultsOnLinux, AnInterruptBeforeAnythingIsWrittenSaysSo) {
  for (const char* program : {"imgunwrap", "imgwrap", "slotread", "slotwrite"}) {
    SCOPED_TRACE(program);
    Session session = Start(program, folder_);
    ASSERT_TRUE(WaitForOut(session, std::string(program).rfind("img", 0) == 0 ? "? " : ": \n"));
    ASSERT_EQ(0, kill(session.pid, SIGINT));
    const Outcome outcome = Close(session);
    EXPECT_EQ("Interrupted: nothing was written.\n", outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles({}, FilesIn(folder_)));
  }
}
