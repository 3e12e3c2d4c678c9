// What the programs do when an input can't be read, ends early, or changes its size while
// they work: strace fails one read of one file (as a failing disk fails it), makes it meet
// the file's end, or holds each read of an input while the test appends to it. Every
// run ends with status 1 and leaves every file as it was: no result written, an older one
// kept, no temporary left. The Windows programs meet the same faults under Wine, whose reads
// and writes are the same Linux calls.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "core/scan.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string slot_prompts = "Raw binary image name: \nVela Gametype name: \n";
const std::string list_prompt = "Raw binary image name: \n";
const std::string unwrap_prompt = "What is the WHX backup of the disk called? ";
const std::string wrap_prompts =
    "What is the original WHX backup of the disk called? What is the new raw binary image name? ";
const std::string header = DataBytes(whx_header_size, 7);

// The gametype "Alpha" in blocks 2 to 5, and more after it than the scan's first block
// holds: the scan reads that block whole and stops there, on either system, where the read
// of a file's last bytes is followed by one more on Windows, which tells no holes and reads
// on to the end.
const std::string image = Block("") + Block(DataBytes(bytes_per_block, 9)) +
                          SampleArea("Alpha", 1) + DataBytes(18 * bytes_per_block, 10);
constexpr std::uint64_t alpha_at = 2 * bytes_per_block;
const Files extracted = Extracted("Alpha", "Alpha", 1);
const std::string listed =
    "\"Alpha\" at block 2: files \"meta.txt\", \"data.bin\", \"image.bin\"\n";
const Files older_folder = {{"Alpha/", ""},
                            {"Alpha/meta.txt", "older meta"},
                            {"Alpha/data.bin", "older data"},
                            {"Alpha/image.bin", "older image"}};

// The bytes that the copies move through memory at a time (core/platform_posix.cc and
// core/platform_windows.cc), between files whose pages lie alike.
std::uint64_t CopyPiece() { return UnderLauncher() ? 1 << 20 : 128 << 10; }

// Wine reads the first 23 bytes of every file that a program opens, as it opens it, on the
// thread that opens it: that thread's reads of the file count one more there.
int OpeningReads() { return UnderLauncher() ? 1 : 0; }

// What a failed read gives, with the system's words for EIO: Linux's, or under Wine, which
// takes it for a device that is not ready, Wine's.
std::string CouldntRead(const std::string& name, std::uint64_t byte) {
  return "Couldn't read \"" + name + "\" at byte " + std::to_string(byte) + ": " +
         (UnderLauncher() ? "Not ready" : "Input/output error") +
         ". No file was written or replaced; the disk or the file may be failing, so copy what "
         "can still be read of it to another disk and work on that copy.\n";
}

// A fresh folder for each row, under Linux and under Wine alike; strace must be there.
class ReadsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (Traced("", "").empty()) GTEST_SKIP() << "strace is not installed";
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
    if (!trace_.empty()) fs::remove(trace_);
  }
  // Empties the row's folder, or makes it, and puts `files` into it.
  void Fresh(const Files& files) {
    TearDown();
    folder_ = MakeTempFolder();
    trace_ = folder_ + ".trace";
    PutFiles(folder_, files);
  }
  // strace with `injections` (each an inject=...) on the calls that touch the file
  // `traced` (in the row's folder) and no other: each file's calls are counted apart.
  // `scan_reads` has the scan read the image, as it reads a disk, rather than map it (where
  // a map does without the reads that strace fails and holds).
  std::vector<std::string> Strace(const std::vector<std::string>& injections,
                                  const std::string& traced, bool scan_reads) {
    std::vector<std::string> words = Traced(trace_, injections.at(0));
    for (std::size_t k = 1; k < injections.size(); ++k) {
      words.insert(words.end(), {"-e", injections[k]});
    }
    if (scan_reads) words.insert(words.end(), {"-E", "GAMETYPE_SCAN_READS=1"});
    // The path as strace resolves it, else it says that it did.
    words.insert(words.end(), {"-P", fs::canonical(folder_ + "/" + traced)});
    return words;
  }
  // Waits until the trace shows the program's first `call` ("pread64", "mmap") on the
  // traced file, past the reads that opening it makes: strace writes each call's line
  // before it holds it.
  bool CalledOnce(const std::string& call = "pread64", int times = 1) {
    const int before = (call == "pread64" ? OpeningReads() : 0) + times - 1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      const std::string traced = ReadWholeFile(trace_);
      int calls = 0;
      for (std::size_t at = 0; (at = traced.find(call + "(", at)) != std::string::npos; ++at) {
        ++calls;
      }
      if (calls > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::string folder_;
  std::string trace_;
};

// One read of one file, failed, and again made to meet the file's end as the read of a file
// that shrank does: each run ends with its message and leaves everything as it was.
TEST_F(ReadsTest, AFailedReadNamesItsFileByteAndReasonAndAnEarlyEndSaysWhatItSaid) {
  const Files slot_inputs =
      With(With({{"img", image}}, extracted), {{"New version of img", "the older new version"}});
  // Past six of the copy's pieces on either system, while the search, done after the scan's
  // first block and the gametype's four, reads five times (six under Wine).
  const std::string long_image = image + DataBytes(15 << 20, 12);
  const Files unwrap_inputs = {{"b", header + image}, {"Raw binary image of b", "the older image"}};
  const Files wrap_inputs = {
      {"b", header + image}, {"img", image}, {"New version of b", "the older backup"}};
  const auto ended = [](const std::string& name) {
    return "Couldn't read all of \"" + name + "\": it ended before its measured size.\n";
  };
  const std::string blocks_ended = "Couldn't read the gametype's four blocks from the image.\n";
  struct Row {
    const char* what;
    const char* program;
    Files before;  // on disk before the run, and after it
    std::string answers;
    std::string out;
    std::string traced;  // the file whose reads are counted
    int when;            // the read of it that is changed, counted from 1 on its thread
    bool copy_thread;    // counted on slotwrite's copy thread, which opens nothing
    std::string failed;  // the message when the read fails
    std::string ended;   // the message when it meets the end; "" where the end is no fault
  };
  // The scan takes an early end for the image's end, and the check of a folder's first file
  // for a file that is no meta text; the size measured again at the end tells a real one.
  const Row rows[] = {
      {"the scan's first read",
       "slotlist",
       {{"img", image}},
       "img\n\n",
       list_prompt,
       "img",
       1,
       false,
       CouldntRead("img", 0),
       ""},
      {"the read of a gametype's file names",
       "slotlist",
       {{"img", image}},
       "img\n\n",
       list_prompt,
       "img",
       2,
       false,
       CouldntRead("img", alpha_at),
       "Couldn't read the file names of the gametype \"Alpha\" from the image.\n"},
      {"the scan's read after a gametype is listed",
       "slotlist",
       {{"img", image}},
       "img\n\n",
       list_prompt + listed,
       "img",
       3,
       false,
       CouldntRead("img", scan_block_length),
       ""},
      {"the scan's first read",
       "slotread",
       {{"img", image}},
       "img\nAlpha\n\n",
       slot_prompts,
       "img",
       1,
       false,
       CouldntRead("img", 0),
       ""},
      {"the read of the gametype's second block",
       "slotread",
       {{"img", image}},
       "img\nAlpha\n\n",
       slot_prompts,
       "img",
       3,
       false,
       CouldntRead("img", alpha_at + bytes_per_block),
       blocks_ended},
      {"the read of the folder's first file, to see whose it is", "slotread",
       With({{"img", image}}, older_folder), "img\nAlpha\n\n", slot_prompts, "Alpha/meta.txt", 1,
       false, CouldntRead("Alpha/meta.txt", 0), ""},
      // The copy beside the search fails at its first read too, but the search's is told.
      {"the scan's first read", "slotwrite", slot_inputs, "img\nAlpha\n\n", slot_prompts, "img", 1,
       false, CouldntRead("img", 0), ""},
      {"the read of the gametype's first block", "slotwrite", slot_inputs, "img\nAlpha\n\n",
       slot_prompts, "img", 2, false, CouldntRead("img", alpha_at), blocks_ended},
      {"the read of the third gametype file", "slotwrite", slot_inputs, "img\nAlpha\n\n",
       slot_prompts, "Alpha/image.bin", 1, false, CouldntRead("Alpha/image.bin", 0),
       ended("Alpha/image.bin")},
      {"a read of the copy beside the search, told at its turn", "slotwrite",
       With(slot_inputs, {{"img", long_image}}), "img\nAlpha\n\n", slot_prompts, "img", 12, true,
       CouldntRead("img", 11 * CopyPiece()), ended("img")},
      {"the copy's first read, up to the backup's first page boundary", "imgunwrap", unwrap_inputs,
       "b\n\n", unwrap_prompt, "b", 1, false, CouldntRead("b", whx_header_size), ended("b")},
      {"the copy's second read", "imgunwrap", unwrap_inputs, "b\n\n", unwrap_prompt, "b", 2, false,
       CouldntRead("b", 4096), ended("b")},
      {"the read of the backup's header", "imgwrap", wrap_inputs, "b\nimg\n\n", wrap_prompts, "b",
       1, false, CouldntRead("b", 0), ended("b")},
      {"the read of the image", "imgwrap", wrap_inputs, "b\nimg\n\n", wrap_prompts, "img", 1, false,
       CouldntRead("img", 0), ended("img")},
  };
  for (const Row& row : rows) {
    for (const bool ends : {false, true}) {
      if (ends && row.ended.empty()) continue;
      SCOPED_TRACE(std::string(row.program) + ": " + row.what + (ends ? ", at the end" : ""));
      Fresh(row.before);
      const int when = row.when + (row.copy_thread ? 0 : OpeningReads());
      const std::string injection = std::string("inject=pread64:") +
                                    (ends ? "retval=0" : "error=EIO") +
                                    ":when=" + std::to_string(when);
      Session session =
          Start(row.program, folder_, false, {}, false, Strace({injection}, row.traced, true));
      Send(session, row.answers);
      const Outcome outcome = Close(session);
      EXPECT_EQ(row.out, outcome.out);
      EXPECT_EQ(ends ? row.ended : row.failed, outcome.err);
      EXPECT_EQ(1, outcome.status);
      EXPECT_EQ("", DiffFiles(row.before, FilesIn(folder_)));
      EXPECT_NE(std::string::npos, ReadWholeFile(trace_).find("(INJECTED)"))
          << "no read of \"" << row.traced << "\" was changed";
    }
  }
}

// The scan spread over threads, every read of the image failed: the threads' reads fail
// without a word, and the program's own thread, reading the first part again itself, meets
// the failure and tells it as the scan alone does.
TEST_F(ReadsTest, AFailedReadOfTheScansThreadsIsToldAsByTheScanAlone) {
  const Files before = {{"img", DataBytes(8 * 65536, 3) + image}};
  Fresh(before);
  std::vector<std::string> traced =
      Strace({"inject=pread64:error=EIO:when=" + std::to_string(1 + OpeningReads()) + "+"}, "img",
             true);
  traced.insert(traced.end(),
                {"-E", "GAMETYPE_SCAN_THREADS=4", "-E", "GAMETYPE_SCAN_PART=65536"});
  Session session = Start("slotlist", folder_, false, {}, false, traced);
  Send(session, "img\n\n");
  const Outcome outcome = Close(session);
  EXPECT_EQ(list_prompt, outcome.out);
  EXPECT_EQ(CouldntRead("img", 0), outcome.err);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ("", DiffFiles(before, FilesIn(folder_)));
}

// An input that grows once the program has measured it: each read of it is held for a while,
// and it grows by a block as soon as the program has read it once, which it does only after
// measuring it.
TEST_F(ReadsTest, AnInputThatChangesItsSizeDuringTheRunFailsItAndNothingIsWritten) {
  const std::string more = DataBytes(bytes_per_block, 13);
  const Files slot_inputs = With({{"img", image}}, extracted);
  const auto changed = [&](const std::string& name, std::uint64_t size, const char* outcome) {
    return "\"" + name + "\" changed its size while the program ran: it was " +
           std::to_string(size) + " bytes at the start and is " +
           std::to_string(size + more.size()) + " bytes now. " + outcome +
           "; run again once nothing writes to it.\n";
  };
  const char* const nothing = "No file was written or replaced";
  struct Row {
    const char* program;
    Files before;
    std::string answers;
    std::string grows;  // the input that grows
    std::string out;
    std::string err;
  };
  const Row rows[] = {
      {"slotlist",
       {{"img", image}},
       "img\n\n",
       "img",
       list_prompt + listed,
       changed("img", image.size(), "The listing above may be incomplete or wrong")},
      {"slotread", With({{"img", image}}, older_folder), "img\nAlpha\n\n", "img", slot_prompts,
       changed("img", image.size(), nothing)},
      {"slotwrite", With(slot_inputs, {{"New version of img", "the older new version"}}),
       "img\nAlpha\n\n", "img", slot_prompts, changed("img", image.size(), nothing)},
      {"imgunwrap",
       {{"b", header + image}, {"Raw binary image of b", "the older image"}},
       "b\n\n",
       "b",
       unwrap_prompt,
       changed("b", header.size() + image.size(), nothing)},
      {"imgwrap",
       {{"b", header + image}, {"img", image}, {"New version of b", "the older backup"}},
       "b\nimg\n\n",
       "img",
       wrap_prompts,
       changed("img", image.size(), nothing)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    Fresh(row.before);
    Session session = Start(row.program, folder_, false, {}, false,
                            Strace({"inject=pread64:delay_exit=200000"}, row.grows, false));
    Send(session, row.answers);
    ASSERT_TRUE(CalledOnce()) << "the program never read \"" << row.grows << "\"";
    { std::ofstream(folder_ + "/" + row.grows, std::ios::binary | std::ios::app) << more; }
    const Outcome outcome = Close(session);
    EXPECT_EQ(row.out, outcome.out);
    EXPECT_EQ(row.err, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(With(row.before, {{row.grows, row.before.at(row.grows) + more}}),
                            FilesIn(folder_)));
  }
}

// A gametype file that changes its bytes, not its size, once slotwrite has read it: the
// files are read again at the end, and the run refuses to give the new version its name.
TEST_F(ReadsTest, AGametypeFileChangedInPlaceAfterItWasReadFailsTheRun) {
  const Files before = With({{"img", image}, {"New version of img", "the older new version"}},
                            extracted);
  Fresh(before);
  Session session = Start("slotwrite", folder_, false, {}, false,
                          Strace({"inject=pread64:delay_exit=300000"}, "Alpha/data.bin", false));
  Send(session, "img\nAlpha\n\n");
  ASSERT_TRUE(CalledOnce()) << "the program never read \"Alpha/data.bin\"";
  std::string data = before.at("Alpha/data.bin");
  data[10] = static_cast<char>(data[10] ^ 1);
  {
    std::fstream file(folder_ + "/Alpha/data.bin", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(0);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  const Outcome outcome = Close(session);
  EXPECT_EQ(slot_prompts, outcome.out);
  EXPECT_EQ("\"Alpha/data.bin\" changed while the program ran: it is no longer what was read at "
            "the start. No file was written or replaced; run again once nothing writes to it.\n",
            outcome.err);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ("", DiffFiles(With(before, {{"Alpha/data.bin", data}}), FilesIn(folder_)));
}

// An image cut short while it is searched ends the scan before the gametype: the search
// must not say that the image lacks it, nor list the names before the cut as all it holds.
// The scan that reads is held at its first read; the one that maps, once it has mapped its
// first window, whose pages past the cut then fail when they are touched. A failed read of
// them afterwards is told as one.
TEST_F(ReadsTest, AnImageCutShortDuringTheSearchIsToldSoAndNotAsAGametypeNotFound) {
  const std::string long_image =
      Block("") + DataBytes(20 * bytes_per_block, 11) + SampleArea("Beta", 2) + Block("");
  const std::uint64_t cut_to = 2 * bytes_per_block;
  const std::string changed = "\"img\" changed its size while the program ran: it was " +
                              std::to_string(long_image.size()) + " bytes at the start and is " +
                              std::to_string(cut_to) + " bytes now. ";
  const std::string nothing =
      "No file was written or replaced; run again once nothing writes to it.\n";
  const std::string listing =
      "The listing above may be incomplete or wrong; run again once nothing writes to it.\n";
  const std::string held = "delay_exit=200000";
  struct Row {
    const char* program;
    bool scan_reads;
    std::vector<std::string> injections;
    std::string err;
  };
  const Row rows[] = {
      {"slotread", true, {"inject=pread64:" + held}, changed + nothing},
      {"slotwrite", true, {"inject=pread64:" + held}, changed + nothing},
      {"slotlist", false, {"inject=mmap:when=1:" + held}, changed + listing},
      {"slotread", false, {"inject=mmap:when=1:" + held}, changed + nothing},
      {"slotwrite", false, {"inject=mmap:when=1:" + held}, changed + nothing},
      {"slotlist",
       false,
       {"inject=mmap:when=1:" + held, "inject=pread64:error=EIO:when=1"},
       CouldntRead("img", 0)},
      {"slotread",
       false,
       {"inject=mmap:when=1:" + held, "inject=pread64:error=EIO:when=1"},
       CouldntRead("img", 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.program) + (row.scan_reads ? ", read" : ", mapped") +
                 (row.injections.size() > 1 ? ", its read failed" : ""));
    // Wine reads: the Windows programs map nothing.
    if (!row.scan_reads && UnderLauncher()) continue;
    const bool lists = std::string(row.program) == "slotlist";
    const Files before =
        lists ? Files{{"img", long_image}} : With({{"img", long_image}}, Extracted("Beta", "Beta", 2));
    Fresh(before);
    Session session = Start(row.program, folder_, false, {}, false,
                            Strace(row.injections, "img", row.scan_reads));
    Send(session, lists ? "img\n\n" : "img\nBeta\n\n");
    ASSERT_TRUE(CalledOnce(row.scan_reads ? "pread64" : "mmap"))
        << "the program never " << (row.scan_reads ? "read" : "mapped") << " \"img\"";
    fs::resize_file(folder_ + "/img", cut_to);
    const Outcome outcome = Close(session);
    EXPECT_EQ(lists ? list_prompt : slot_prompts, outcome.out);
    EXPECT_EQ(row.err, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(With(before, {{"img", long_image.substr(0, cut_to)}}),
                            FilesIn(folder_)));
  }
}

// An image cut short after the scan found the gametype, before its four blocks are read, is
// told by the message of a changed size, as a cut during the scan is. The scan reads the
// image's two blocks, then the area is read a block at a time: its first read is held.
TEST_F(ReadsTest, AnImageCutShortBeforeTheAreaIsReadIsToldSo) {
  if (UnderLauncher()) GTEST_SKIP() << "Wine reads the image more often, on its own";
  const std::string long_image =
      Block("") + DataBytes(20 * bytes_per_block, 11) + SampleArea("Beta", 2) + Block("");
  const std::uint64_t cut_to = 2 * bytes_per_block;
  const std::string changed = "\"img\" changed its size while the program ran: it was " +
                              std::to_string(long_image.size()) + " bytes at the start and is " +
                              std::to_string(cut_to) +
                              " bytes now. No file was written or replaced; run again once "
                              "nothing writes to it.\n";
  for (const char* program : {"slotread", "slotwrite"}) {
    SCOPED_TRACE(program);
    const Files before = With({{"img", long_image}}, Extracted("Beta", "Beta", 2));
    Fresh(before);
    Session session = Start(program, folder_, false, {}, false,
                            Strace({"inject=pread64:delay_enter=300000:when=3"}, "img", true));
    Send(session, "img\nBeta\n\n");
    ASSERT_TRUE(CalledOnce("pread64", 3)) << "the program never read the area";
    fs::resize_file(folder_ + "/img", cut_to);
    const Outcome outcome = Close(session);
    EXPECT_EQ(slot_prompts, outcome.out);
    EXPECT_EQ(changed, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(With(before, {{"img", long_image.substr(0, cut_to)}}),
                            FilesIn(folder_)));
  }
}

}  // namespace
