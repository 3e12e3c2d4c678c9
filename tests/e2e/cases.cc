#include "tests/e2e/cases.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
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

Files With(Files files, const Files& more) {
  for (const auto& file : more) files[file.first] = file.second;
  return files;
}

Files Extracted(const std::string& folder, const std::string& name, unsigned seed) {
  return {{folder + "/", ""},
          {folder + "/meta.txt",
           MetaText(name, "Description=Gametype " + std::to_string(seed) + "\r\n")},
          {folder + "/data.bin", DataBytes(gametype_section_length, seed)},
          {folder + "/image.bin", DataBytes(image_section_length, seed + 1000)}};
}

std::string NameTwinsBehindATextWithNoSpace(const std::string& name) {
  std::string first = SampleArea(name, 1);
  const std::string no_space =
      "\xFF\xFE" + Utf16Le("Name=" + std::string(candidate_length / 2 - 6, '-'));
  first.replace(bytes_per_block - no_space.size(), no_space.size(), no_space);
  return Block("") + first + Block(DataBytes(bytes_per_block, 3)) + SampleArea(name, 2);
}

bool WriteDataThenHole(const std::string& path, const std::string& start, std::uint64_t data_length,
                       std::uint64_t size) {
  if (!WriteSparseFile(path, size, 0, start)) return false;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(start.size()));
  const std::string data = DataBytes(1 << 20, 5);
  for (std::uint64_t at = start.size(); at < data_length; at += data.size()) {
    file.write(data.data(), static_cast<std::streamsize>(
                                std::min<std::uint64_t>(data.size(), data_length - at)));
  }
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
  EXPECT_EQ(err, outcome.err);
  EXPECT_EQ(1, outcome.status);
  return outcome;
}

pid_t ChildOf(pid_t parent, const std::string& name) {
  const std::string children =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  for (int attempt = 0; attempt < 5000; ++attempt) {
    std::ifstream list(children);
    for (pid_t child; list >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string command;
      if (std::getline(comm, command) && command == name.substr(0, 15)) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

std::vector<std::string> Traced(const std::string& trace, const std::string& injection) {
  if (system("strace -V >/dev/null 2>&1") != 0) return {};
  // LeakSanitizer can't work in a traced program, and would say so at its end.
  return {"strace", "-f", "-qq", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", injection};
}

void OnLinuxTest::SetUp() {
  if (UnderLauncher()) {
    GTEST_SKIP() << "a case for a Linux program only (links, devices, file modes, users, "
                    "names that Windows would change): it means nothing under Wine";
  }
  folder_ = MakeTempFolder();
}

void OnLinuxTest::TearDown() {
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

void AsUserTest::SetUp() {
  OnLinuxTest::SetUp();
  if (IsSkipped()) return;
  chmod(folder_.c_str(), 0777);
}
