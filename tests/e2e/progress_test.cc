// The progress line: shown on a terminal during a long run and erased before what follows,
// never written to a pipe.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "core/progress.h"
#include "core/scan.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string wrap_prompts =
    "What is the original WHX backup of the disk called? What is the new raw binary image name? ";

// A terminal shows what a pipe passes on, with CR LF for each line end.
Outcome RunOnTerminal(const std::string& program, const std::string& folder,
                      const std::string& input, const std::vector<std::string>& wrapper) {
  Session session = Start(program, folder, false, {}, true, wrapper);
  Send(session, input);
  return Close(session);
}

// What the terminal got after the last line that begins with `line_start`: that line blanked
// out, back at its start, then `message` on a clean line.
void ExpectLastLineErasedThen(const std::string& err, const std::string& line_start,
                              const std::string& message) {
  const std::string::size_type last_line = err.rfind(line_start);
  ASSERT_NE(std::string::npos, last_line) << err;
  const std::string::size_type end = err.find('\r', last_line + 1);
  ASSERT_NE(std::string::npos, end) << err;
  const std::string after_it = err.substr(end);
  ASSERT_GT(after_it.size(), message.size() + 2) << err;
  EXPECT_EQ("\r" + std::string(after_it.size() - message.size() - 2, ' ') + "\r" + message,
            after_it);
}

// What a writer leaves on a terminal after its work, `name` and `size` as its "Wrote" line
// tells them (a pattern), its time and speed whatever they came to, then `then`.
std::string WroteLinePattern(const std::string& name, const std::string& size,
                             const std::string& then = "") {
  return "Wrote \"" + name + "\": " + size +
         " in (under 0\\.1 s|[0-9]+\\.[0-9] s, [0-9.]+ (bytes|KiB|MiB|GiB)/s)\\.\r\n" +
         (then.empty() ? "" : then + "\r\n");
}

// The same, with what follows the blanks a pattern: the "Wrote" line, say.
void ExpectLastLineErasedThenMatch(const std::string& err, const std::string& line_start,
                                   const std::string& pattern) {
  const std::string::size_type last_line = err.rfind(line_start);
  ASSERT_NE(std::string::npos, last_line) << err;
  const std::string::size_type end = err.find('\r', last_line + 1);
  ASSERT_NE(std::string::npos, end) << err;
  EXPECT_TRUE(std::regex_match(err.substr(end), std::regex("\r +\r" + pattern))) << err;
}

// The programs pass over holes in no time: a copy or a scan that takes long enough for the
// line to appear is one of 64 MiB of data, each of its writes, reads or maps held for a
// while.
constexpr std::uint64_t data_length = std::uint64_t{64} << 20;
// Some 1.5 s in all: imgwrap and imgunwrap write the data in 64 pieces, slotwrite's copy
// reads it in 512, and the scan maps it in 8 windows (core/scan.h), or reads it in 256
// blocks where the system maps its pages in small pieces: both are held.
const std::string each_write = "pwrite64:delay_exit=25000";
const std::string each_read = "pread64:delay_exit=3000";
const std::string each_window = "mmap:delay_exit=" + std::to_string(1500000 * scan_window_length /
                                                                    data_length);
// strace holding `calls`, and more after them (each an -e inject=...), on the file `traced`
// only where it is given: mmap is the system's own call for its memory too.
std::vector<std::string> Holding(const std::string& folder, const std::string& calls,
                                 const std::string& traced = "",
                                 const std::string& more_calls = "") {
  std::vector<std::string> words = Traced(folder + ".trace", "inject=" + calls);
  if (words.empty()) return words;
  if (!more_calls.empty()) words.insert(words.end(), {"-e", "inject=" + more_calls});
  if (!traced.empty()) words.insert(words.end(), {"-P", folder + "/" + traced});
  return words;
}

// On a terminal each writer says, once its result has its name, what it wrote: a pipe gets
// none of it, and a run that fails says nothing of the kind.
TEST(Progress, AWriterSaysWhatItWroteOnATerminalOnly) {
  if (UnderLauncher()) GTEST_SKIP() << "a Linux terminal is no Windows console";
  const std::string image = Block("") + SampleArea("Alpha", 1) +
                            Block(DataBytes(bytes_per_block, 3)) + SampleArea("Beta", 2);
  const std::string header = DataBytes(whx_header_size, 7);
  const Files alpha = Extracted("Alpha", "Alpha", 1);
  const Files beta = Extracted("Beta", "Beta", 2);
  const std::string edited = DataBytes(gametype_section_length, 77);
  const std::string long_name = std::string(90, 'b') + ".whx";
  const std::string slot_prompts = "Raw binary image name: \nVela Gametype name: \n";
  struct Row {
    const char* what;
    const char* program;
    Files before;
    std::vector<std::string> arguments;
    std::string input;
    std::string wrote;    // a pattern: what a good run leaves on the terminal
    std::string message;  // a failed run's, the same on a terminal and a pipe
  };
  const Row rows[] = {
      {"imgunwrap", "imgunwrap", {{"b", header + DataBytes(1000, 1)}}, {}, "b\n\n",
       WroteLinePattern("Raw binary image of b", "1000 bytes"), ""},
      {"an empty image", "imgunwrap", {{"b", header}}, {}, "b\n\n",
       WroteLinePattern("Raw binary image of b", "0 bytes"), ""},
      {"imgwrap", "imgwrap", {{"b", header + image}, {"img", image}}, {}, "b\nimg\n\n",
       WroteLinePattern("New version of b", "160\\.4 KiB"), ""},
      // The name shortened in its middle, as the progress line's, in the 77 columns of a
      // terminal that tells no width.
      {"a long name", "imgunwrap", {{long_name, header}}, {}, long_name + "\n\n",
       WroteLinePattern("Raw binary image of b\\.\\.\\.b{16}\\.whx", "0 bytes"), ""},
      // The line after it is wrapped within 79 columns, as a terminal of no known width gets.
      {"the folder's files as the image holds them", "slotwrite", With({{"img", image}}, alpha),
       {}, "img\nAlpha\n\n",
       WroteLinePattern("New version of img", "160\\.0 KiB",
                        "The new version holds the image's bytes unchanged: the folder's files "
                        "were the\r\n"
                        "image's own\\."),
       ""},
      {"an edit", "slotwrite", With(With({{"img", image}}, alpha), {{"Alpha/data.bin", edited}}),
       {}, "img\nAlpha\n\n",
       WroteLinePattern("New version of img", "160\\.0 KiB", "Changed: \"Alpha\" at block 1\\."),
       ""},
      // Told in the image inside the backup, as slotlist tells it.
      {"a rename in a backup", "slotwrite",
       With(With({{"b", header + image}}, beta),
            {{"Beta/meta.txt", MetaText("Gamma", "Description=Gametype 2\r\n")}}),
       {}, "b\nBeta\n\n",
       WroteLinePattern("New version of b", "160\\.4 KiB",
                        "Changed: \"Beta\" at block 6 \\(now \"Gamma\"\\)\\."),
       ""},
      {"several, one of them edited", "slotwrite",
       With(With(With({{"img", image}}, alpha), beta), {{"Beta/data.bin", edited}}),
       {"img", "Alpha", "Beta"}, "\n",
       WroteLinePattern("New version of img", "160\\.0 KiB",
                        "Changed: \"Beta\" at block 6; as in the image: \"Alpha\" at block 1\\."),
       ""},
      {"several unchanged", "slotwrite", With(With({{"img", image}}, alpha), beta),
       {"img", "Alpha", "Beta"}, "\n",
       WroteLinePattern("New version of img", "160\\.0 KiB",
                        "The new version holds the image's bytes unchanged: the folders' files "
                        "were the\r\n"
                        "image's own\\."),
       ""},
      {"a failed imgwrap", "imgwrap", {{"b", header + image}, {"img", image + "x"}}, {},
       "b\nimg\n\n", "", "File sizes don't match.\n"},
      {"a failed slotwrite", "slotwrite", {{"img", image}}, {}, "img\nAlpha\n\n", "",
       "Couldn't open the first file of the gametype; make sure the directory and file both "
       "exist.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const bool terminal : {true, false}) {
      SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
      const std::string folder = MakeTempFolder();
      PutFiles(folder, row.before);
      Session session = Start(row.program, folder, false, row.arguments, terminal);
      Send(session, row.input);
      const Outcome outcome = Close(session);
      EXPECT_EQ(row.message.empty() ? 0 : 1, outcome.status);
      if (!row.message.empty()) {
        // A terminal ends each line with CR LF.
        const std::string shown = std::regex_replace(row.message, std::regex("\n"), "\r\n");
        EXPECT_EQ(terminal ? shown : row.message, outcome.err);
      } else if (!terminal) {
        EXPECT_EQ("", outcome.err);
      } else {
        EXPECT_TRUE(std::regex_match(outcome.err, std::regex(row.wrote))) << outcome.err;
        const std::string line = outcome.err.substr(0, outcome.err.find('\r'));
        EXPECT_LE(ColumnsOf(line), 77u) << line;
      }
      fs::remove_all(folder);
    }
  }
}

// 2 GiB inputs: the line counts the whole of them.
TEST(LargeProgress, ALongCopyShowsItsProgressOnATerminalOnly) {
  if (UnderLauncher()) GTEST_SKIP() << "a Linux terminal is no Windows console";
  constexpr std::uint64_t size = std::uint64_t{2} << 30;
  const std::string folder = MakeTempFolder();
  const std::vector<std::string> slowed = Holding(folder, each_write);
  if (slowed.empty()) GTEST_SKIP() << "strace is not installed";
  const std::string header = DataBytes(whx_header_size, 3);
  ASSERT_TRUE(WriteDataThenHole(folder + "/img", "", data_length, size));
  ASSERT_TRUE(WriteSparseFile(folder + "/b", whx_header_size + size, 0, header));

  const Outcome shown = RunOnTerminal("imgwrap", folder, "b\nimg\n\n", slowed);
  EXPECT_EQ(wrap_prompts + "Finished.\n", shown.out);
  EXPECT_EQ(0, shown.status);
  const std::string line_start = "\rWriting \"New version of b\": ";
  ASSERT_NE(std::string::npos, shown.err.find(line_start)) << shown.err;
  EXPECT_NE(std::string::npos, shown.err.find("% (")) << shown.err;
  EXPECT_NE(std::string::npos, shown.err.find(" of 2.0 GiB), ")) << shown.err;
  // The bytes counted are on the disk: 100% comes before the final sync, which the line
  // then tells of. That line is blanked out, and in its place the run says what it wrote.
  EXPECT_NE(std::string::npos, shown.err.find(": 100% (2.0 of 2.0 GiB), saving to the disk, "))
      << shown.err;
  ExpectLastLineErasedThenMatch(shown.err, "\rWriting ",
                                WroteLinePattern("New version of b", "2\\.0 GiB"));
  EXPECT_EQ(size + whx_header_size, fs::file_size(folder + "/New version of b"));

  fs::remove(folder + "/New version of b");
  const Outcome piped = RunProgram("imgwrap", folder, "b\nimg\n\n");
  EXPECT_EQ(wrap_prompts + "Finished.\n", piped.out);
  EXPECT_EQ("", piped.err);
  EXPECT_EQ(0, piped.status);
  fs::remove_all(folder);
  fs::remove(folder + ".trace");
}

// An interrupt in the middle of a long copy: its message starts on a line of its own.
TEST(LargeProgress, AnInterruptErasesTheLineBeforeItsMessage) {
  if (UnderLauncher()) GTEST_SKIP() << "a Linux terminal is no Windows console";
  const std::string folder = MakeTempFolder();
  const std::vector<std::string> slowed = Holding(folder, each_write);
  if (slowed.empty()) GTEST_SKIP() << "strace is not installed";
  ASSERT_TRUE(WriteDataThenHole(folder + "/b", "", data_length,
                                whx_header_size + (std::uint64_t{8} << 30)));
  Session session = Start("imgunwrap", folder, false, {}, true, slowed);
  Send(session, "b\n");
  const pid_t program = ChildOf(session.pid, "imgunwrap");
  ASSERT_GT(program, 0);
  ASSERT_TRUE(WaitForErr(session, "\rWriting \"Raw binary image of b\": "));
  ASSERT_EQ(0, kill(program, SIGINT));
  const Outcome outcome = Close(session);
  EXPECT_EQ(1, outcome.status);
  // No older result was there, and none is said to be.
  const std::string message = "Interrupted: the unfinished new file was removed.\r\n";
  ExpectLastLineErasedThen(outcome.err, "\rWriting ", message);
  EXPECT_FALSE(fs::exists(folder + "/Raw binary image of b"));
  fs::remove_all(folder);
  fs::remove(folder + ".trace");
}

// 8 GiB, the data and then holes: the line counts the whole of them, mapped or read.
TEST(LargeProgress, ALongScanShowsItsProgressAndErasesItBeforeTheMessage) {
  if (UnderLauncher()) GTEST_SKIP() << "a Linux terminal is no Windows console";
  const std::string folder = MakeTempFolder();
  ASSERT_TRUE(WriteDataThenHole(folder + "/img", "", data_length, std::uint64_t{8} << 30));
  for (const bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "read" : "mapped");
    std::vector<std::string> slowed = Holding(folder, each_window, "img", each_read);
    if (slowed.empty()) GTEST_SKIP() << "strace is not installed";
    if (reads) slowed.insert(slowed.end(), {"-E", "GAMETYPE_SCAN_READS=1"});
    const Outcome shown = RunOnTerminal("slotread", folder, "img\nNone\n\n", slowed);
    EXPECT_EQ("Raw binary image name: \nVela Gametype name: \n", shown.out);
    EXPECT_EQ(1, shown.status);
    const std::string message =
        "Couldn't find the gametype \"None\" in the image. The image holds no gametype.\r\n";
    const std::string::size_type last_line = shown.err.rfind("\rScanning the image: ");
    ASSERT_NE(std::string::npos, last_line) << shown.err;
    EXPECT_NE(std::string::npos, shown.err.find(" of 8.0 GiB), ", last_line)) << shown.err;
    ExpectLastLineErasedThen(shown.err, "\rScanning the image: ", message);

    const Outcome piped = RunProgram("slotread", folder, "img\nNone\n\n");
    EXPECT_EQ(message.substr(0, message.size() - 2) + "\n", piped.err);
  }
  fs::remove_all(folder);
  fs::remove(folder + ".trace");
}

// slotwrite copies while it scans: the scan's line, then the copy's, which takes up where
// the copy has got to, each erased before what follows.
TEST(LargeProgress, SlotwriteShowsTheScanThenTheCopyItMadeMeanwhile) {
  if (UnderLauncher()) GTEST_SKIP() << "a Linux terminal is no Windows console";
  constexpr std::uint64_t size = std::uint64_t{2} << 30;
  const std::string folder = MakeTempFolder();
  const std::string area = SampleArea("Quarry Bell", 5);
  ASSERT_TRUE(WriteDataThenHole(folder + "/img", "", data_length, size));
  // The scan's windows, and its reads and the copy's.
  std::vector<std::string> slowed = Holding(folder, each_window, "img", each_read);
  if (slowed.empty()) GTEST_SKIP() << "strace is not installed";
  // On one thread: its threads would hold their windows side by side, and the scan be over
  // before its line is due.
  slowed.insert(slowed.end(), {"-E", "GAMETYPE_SCAN_THREADS=1"});
  // Near the data's end, so that the scan takes a while too.
  {
    std::fstream image(folder + "/img", std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(static_cast<std::streamoff>(data_length - 2 * area_length));
    ASSERT_TRUE(image.write(area.data(), static_cast<std::streamsize>(area.size())));
  }
  PutFiles(folder, Extracted("Quarry Bell", "Quarry Bell", 5));

  const Outcome shown = RunOnTerminal("slotwrite", folder, "img\nQuarry Bell\n\n", slowed);
  EXPECT_EQ("Raw binary image name: \nVela Gametype name: \nFinished.\n", shown.out);
  EXPECT_EQ(0, shown.status);
  const std::string::size_type scan = shown.err.find("\rScanning the image: ");
  const std::string line_start = "\rWriting \"New version of img\": ";
  const std::string::size_type copy = shown.err.find(line_start);
  ASSERT_NE(std::string::npos, scan) << shown.err;
  ASSERT_NE(std::string::npos, copy) << shown.err;
  EXPECT_LT(scan, copy) << shown.err;
  EXPECT_NE(std::string::npos, shown.err.find(" of 2.0 GiB), ", copy)) << shown.err;
  // The last line is blanked out, and in its place the run says what it wrote, which holds
  // the folder's files just as the image did: wrapped, as a terminal of no known width gets
  // 79 columns.
  ExpectLastLineErasedThenMatch(
      shown.err, "\rWriting ",
      WroteLinePattern("New version of img", "2\\.0 GiB",
                       "The new version holds the image's bytes unchanged: the folder's files "
                       "were the\r\n"
                       "image's own\\."));
  EXPECT_EQ(size, fs::file_size(folder + "/New version of img"));
  fs::remove_all(folder);
  fs::remove(folder + ".trace");
}

}  // namespace
