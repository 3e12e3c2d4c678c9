/*
 * Runs table rows against a program and supplies what those tests share. A row's files go into a
 * fresh folder, the program runs there, and its streams, status and whole folder contents are
 * compared, with checks that let a mismatch still reach the clean-up. Other helpers build input
 * bytes and expected messages, take a waiting session from its last output through one key to
 * Close, and prepare strace command lines. The fixtures pass their folder from SetUp to TearDown
 * in folder_, and two of them leave it empty when they skip.
 */
#include "tests/e2e/cases.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/temp_folder.h"

void RunCase(const std::string& program, const Case& row) {
  SCOPED_TRACE(row.what);
  const std::string folder = MakeTempFolder();
  PutFiles(folder, row.before);
  const Outcome outcome = RunProgram(program, folder, row.input);
  EXPECT_EQ(row.out, outcome.out);
  EXPECT_EQ(row.err, outcome.err);
  EXPECT_EQ(row.status, outcome.status);
  EXPECT_EQ("", DiffFiles(row.after, FilesIn(folder)));
  std::filesystem::remove_all(folder);
}

std::string FolderLine(const std::string& program, const std::string& folder) {
  if (program == "slotread") {
    return "The results go into the folder \"" + PathAsSeen(folder) + "\".\n";
  }
  if (program == "slotwrite") {
    return "The gametype folder is read from the folder \"" + PathAsSeen(folder) + "\".\n";
  }
  return "";
}

void RunArgumentsCase(const std::string& program, const ArgumentsCase& row) {
  SCOPED_TRACE(row.what);
  const std::string folder = MakeTempFolder();
  PutFiles(folder, row.before);
  const Outcome outcome = RunProgram(program, folder, row.input, false, row.arguments);
  // The parentheses are needed because + binds tighter than ?:, and without them row.out would be
  // dropped whenever the folder line is shown.
  EXPECT_EQ((row.folder_shown ? FolderLine(program, folder) : "") + row.out, outcome.out);
  EXPECT_EQ(row.err, outcome.err);
  EXPECT_EQ(row.status, outcome.status);
  EXPECT_EQ("", DiffFiles(row.after, FilesIn(folder)));
  std::filesystem::remove_all(folder);
}

Files With(Files files, const Files& more) {
  for (const auto& file : more) files[file.first] = file.second;
  return files;
}

Files Extracted(const std::string& folder, const std::string& name, unsigned seed) {
  // A path ending in a slash, with no bytes, stands for the folder itself. The two sections use
  // different seeds, 1 and 1001 for seed 1.
  return {{folder + "/", ""},
          {folder + "/meta.txt",
           MetaText(name, "Description=Gametype " + std::to_string(seed) + "\r\n")},
          {folder + "/data.bin", DataBytes(gametype_section_length, seed)},
          {folder + "/image.bin", DataBytes(image_section_length, seed + 1000)}};
}

std::string NameTwinsBehindATextWithNoSpace(const std::string& name) {
  std::string first = SampleArea(name, 1);
  // The mark, the five characters of "Name=" and the dashes make candidate_length / 2 code units,
  // which is where the 6 comes from.
  const std::string no_space =
      "\xFF\xFE" + Utf16Le("Name=" + std::string(candidate_length / 2 - 6, '-'));
  // Overwrites the end of the area's first block with as many bytes, so the text stops at the
  // block's edge and nothing after it moves.
  first.replace(bytes_per_block - no_space.size(), no_space.size(), no_space);
  return Block("") + first + Block(DataBytes(bytes_per_block, 3)) + SampleArea(name, 2);
}

std::string NameOfTextNumber(std::uint64_t k) {
  char name[16];
  // Six digits is a minimum width: 255 gives "g0000ff", and a number above 0xffffff gets a longer
  // name. The buffer has room for fourteen digits.
  std::snprintf(name, sizeof name, "g%06llx", static_cast<unsigned long long>(k));
  return name;
}

bool WriteDataThenHole(const std::string& path, const std::string& start, std::uint64_t data_length,
                       std::uint64_t size) {
  if (!WriteSparseFile(path, size, 0, start)) return false;
  // Opening for both reading and writing keeps the contents; for writing alone it would empty the
  // file and lose its start and size.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(start.size()));
  const std::string data = DataBytes(1 << 20, 5);
  // The last piece is cut to fit: with a start of 512 KiB and data_length 2 MiB, it writes 1 MiB,
  // then 512 KiB. Nothing is written if the start already reaches data_length.
  for (std::uint64_t at = start.size(); at < data_length; at += data.size()) {
    file.write(data.data(), static_cast<std::streamsize>(
                                std::min<std::uint64_t>(data.size(), data_length - at)));
  }
  // Flushing brings out a write error still hidden in the buffer. A failed open or earlier write
  // stays in the stream's state, so it gives false here too.
  return static_cast<bool>(file.flush());
}

std::string LeftoversRemoved(const std::string& listed) {
  return "An earlier slotread run into \"Alpha\" left files behind (a run cut short by a power "
         "cut or a forced kill does): this run put the three files in place and removed those, " +
         listed + ".\n";
}

std::string LeftoversRefused(const std::string& listed) {
  return "The gametype folder \"Alpha\" holds " + listed +
         ", left behind by a slotread run (a run cut short by a power cut or a forced kill "
         "leaves such files), so its three files may not belong together. Run slotread again as "
         "it was run, on the same image and gametype: it puts the three files in place and "
         "removes those. Nothing was written.\n";
}

Outcome FinishesThenWaitsForOneKey(Session& session, const std::string& folder,
                                   const Files& after) {
  EXPECT_TRUE(WaitForOut(session, "Finished.\n"));
  EXPECT_TRUE(KeepsRunning(session));
  // Compared before the key is sent, so results that appear only as the program ends don't pass.
  EXPECT_EQ("", DiffFiles(after, FilesIn(folder)));
  Send(session, "k");
  EXPECT_TRUE(Ends(session));
  const Outcome outcome = Close(session);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  return outcome;
}

Outcome FailsThenWaitsForOneKey(Session& session, const std::string& err) {
  EXPECT_TRUE(WaitForErr(session, err));
  EXPECT_TRUE(KeepsRunning(session));
  Send(session, "k");
  EXPECT_TRUE(Ends(session));
  const Outcome outcome = Close(session);
  // The wait above needs only the expected text to show; this compares the whole stream, so
  // anything printed besides it fails.
  EXPECT_EQ(err, outcome.err);
  EXPECT_EQ(1, outcome.status);
  return outcome;
}

Outcome EndsHavingStayedUnder16MiB(Session& session) {
  const long peak_kib = PeakMemoryKib(session);
  Send(session, "k");
  EXPECT_TRUE(Ends(session));
  // A peak of 0 or less would slip under the upper limit, so it has to fail on its own.
  EXPECT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, 16 * 1024);
  return Close(session);
}

pid_t ChildOf(pid_t parent, const std::string& name) {
  // Wine names a Windows program's process after its file, and starts it, from a process of
  // its own, in seconds.
  const char* const suffix = std::getenv("E2E_SUFFIX");
  const std::string program = name + (UnderLauncher() && suffix != nullptr ? suffix : "");
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(UnderLauncher() ? 60 : 5);
  while (std::chrono::steady_clock::now() < give_up) {
    std::vector<pid_t> looked_at = {parent};
    // Walks the process tree breadth first. The list grows inside the loop, so it goes by index:
    // push_back may invalidate iterators. Each round starts again from the parent, as processes
    // come and go.
    for (std::size_t k = 0; k < looked_at.size(); ++k) {
      std::ifstream list("/proc/" + std::to_string(looked_at[k]) + "/task/" +
                         std::to_string(looked_at[k]) + "/children");
      for (pid_t child; list >> child;) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string command;
        // Linux keeps only the first 15 characters of a process's name in comm, so a longer
        // program name must be cut to match.
        if (std::getline(comm, command) && command == program.substr(0, 15)) return child;
        looked_at.push_back(child);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

bool WaitUntil(const std::function<bool()>& holds, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    // One last look at the deadline, so that a condition that came true during the final sleep
    // still counts.
    if (std::chrono::steady_clock::now() >= give_up) return holds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool HasEntryStartingWith(const std::string& folder, const std::string& start) {
  std::error_code error;
  // With the error code, a folder that can't be opened gives an empty walk and so false, where the
  // plain form would throw.
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(start, 0) == 0) return true;
  }
  return false;
}

std::string WithoutStraceLines(const std::string& err) {
  std::string kept;
  for (std::size_t start = 0; start < err.size();) {
    std::size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    // Each piece includes its newline, so dropping one leaves no blank line: "strace: x\nbad\n"
    // becomes "bad\n". A last line without a newline is handled alike.
    if (err.compare(start, 8, "strace: ") != 0) kept.append(err, start, end - start);
    start = end;
  }
  return kept;
}

std::vector<std::string> Traced(const std::string& trace, const std::string& injection,
                                const std::string& path) {
  if (system("strace -V >/dev/null 2>&1") != 0) return {};
  // LeakSanitizer can't work in a traced program, and would say so at its end.
  std::vector<std::string> words = {"strace", "-f",         "-qq", "-o", trace,
                                    "-E",     "ASAN_OPTIONS=detect_leaks=0", "-e", injection};
  if (path.empty()) return words;
  // Wine makes millions of calls as it starts, each stopped for strace unless a filter in the
  // kernel passes those not held: then it starts as fast as without strace. Only where the
  // trace keeps one file's calls anyway, so that a test that reads the trace for others
  // still finds them.
  const std::string held = "inject=";
  if (UnderLauncher() && injection.compare(0, held.size(), held) == 0) {
    // For "inject=write:error=EIO" this gives "write", the 5 characters from position 7 up to the
    // colon. Without a colon the count is huge and substr takes the rest.
    const std::string calls = injection.substr(held.size(), injection.find(':') - held.size());
    // The kernel filter passes calls outside the traced set, so that set is narrowed to the held
    // calls. It works only together with -f, which is already in the list.
    words.insert(words.begin() + 2, {"--seccomp-bpf", "-e", "trace=" + calls});
  }
  words.insert(words.begin() + 2, {"-P", path});
  return words;
}

void FolderTest::SetUp() { folder_ = MakeTempFolder(); }

void FolderTest::TearDown() { std::filesystem::remove_all(folder_); }

void FolderTest::StartOver(const Files& files) {
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(folder_)) {
    std::filesystem::remove_all(entry.path());
  }
  PutFiles(folder_, files);
}

void OnLinuxTest::SetUp() {
  if (UnderLauncher()) {
    GTEST_SKIP() << "a case for a Linux program only (links, devices, file modes, users, "
                    "names that Windows would change): it means nothing under Wine";
  }
  folder_ = MakeTempFolder();
}

void OnLinuxTest::TearDown() {
  // TearDown runs even after a skip in SetUp, and then there is no folder to remove.
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

void SmallDiskTest::SetUp() {
  folder_ = MakeTempFolder();
  if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=2m") != 0) {
    std::filesystem::remove_all(folder_);
    // The empty name tells TearDown that nothing was mounted.
    folder_.clear();
    GTEST_SKIP() << "mounting a small tmpfs takes root";
  }
}

void SmallDiskTest::TearDown() {
  if (folder_.empty()) return;
  // Unmounting comes first because a mount point can't be removed. MNT_DETACH lets it succeed even
  // while something still has a file open there.
  umount2(folder_.c_str(), MNT_DETACH);
  std::filesystem::remove_all(folder_);
}

Files SmallDiskTest::LeaveFree(std::uint64_t free_bytes) {
  const std::string path = folder_ + "/filler";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string zeros(4096, '\0');
  std::uint64_t size = 0;
  // Writes until the disk takes no more, counting short writes by what was really put.
  for (ssize_t put; (put = write(file, zeros.data(), zeros.size())) > 0;) size += put;
  // If 2097152 bytes fitted and 8192 are to be free, the file is cut to 2088960. free_bytes must
  // not exceed the size, as the subtraction is unsigned, and tmpfs gives back whole pages only.
  EXPECT_EQ(0, ftruncate(file, static_cast<off_t>(size - free_bytes)));
  close(file);
  return {{"filler", std::string(size - free_bytes, '\0')}};
}

std::uint64_t SmallDiskTest::FreeBytes() const {
  struct statvfs disk;
  if (statvfs(folder_.c_str(), &disk) != 0) return 0;
  // statvfs counts free blocks in units of f_frsize, not f_bsize.
  return static_cast<std::uint64_t>(disk.f_bfree) * disk.f_frsize;
}

void AsUserTest::SetUp() {
  OnLinuxTest::SetUp();
  // The skip in the base's SetUp returns only from that function, so without this check chmod
  // would run on an empty path.
  if (IsSkipped()) return;
  chmod(folder_.c_str(), 0777);
}
