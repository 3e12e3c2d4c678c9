// Pieces shared by the end-to-end tables: one row of a table, how it is run, and the files
// that the programs are expected to leave.
#ifndef TESTS_E2E_CASES_H_
#define TESTS_E2E_CASES_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/driver.h"

struct Case {
  const char* what;
  Files before;
  std::string input;
  std::string out;
  std::string err;
  int status;
  Files after;  // everything on disk afterwards, inputs included
};

// Runs the program on the row in a fresh folder and checks everything the row expects.
void RunCase(const std::string& program, const Case& row);

// A row whose program takes `arguments` on its command line, and `input` on console input.
struct ArgumentsCase {
  const char* what;
  Files before;
  std::vector<std::string> arguments;
  std::string input;
  bool folder_shown;  // stdout opens with the line that names the results' folder
  std::string out;    // what follows that line
  std::string err;
  int status;
  Files after;  // everything on disk afterwards, inputs included
};

// The line that names the current folder `folder`, for the programs that work in it:
// slotread makes the gametype folder there, slotwrite reads it from there. The others'
// results lie beside their inputs.
std::string FolderLine(const std::string& program, const std::string& folder);
// Runs the program on the row in a fresh folder and checks everything the row expects.
void RunArgumentsCase(const std::string& program, const ArgumentsCase& row);

// `files` with `more` added, a path in both taking its bytes from `more`.
Files With(Files files, const Files& more);
// The gametype folder that slotread leaves for SampleArea(name, seed).
Files Extracted(const std::string& folder, const std::string& name, unsigned seed);

// An image with two gametypes of SampleArea's making named `name`, seeds 1 and 2, at blocks 1
// and 6. The first one's meta text is hidden from a scan that takes every "Name=" text whole:
// its mark is the last code unit of a "Name=" text with no space, which opens in its names
// section.
std::string NameTwinsBehindATextWithNoSpace(const std::string& name);

// The name of the k-th of many meta texts in the tests of images of millions of distinct
// names, "g" and six hex digits: a memory of names holds fewer.
std::string NameOfTextNumber(std::uint64_t k);

// A file of `size` bytes: `start`, then stored data up to `data_length` bytes, then a hole
// to its end. The programs pass over holes in no time, so that a copy or a scan meant to
// take a while needs data. False if it could not be written.
bool WriteDataThenHole(const std::string& path, const std::string& start, std::uint64_t data_length,
                       std::uint64_t size);

// What slotread says of the files that an earlier run into the gametype folder "Alpha" left,
// and removed, `listed` as the programs list them ("Alpha/x", "Alpha/y"); and what slotwrite
// says when it refuses the folder for them.
std::string LeftoversRemoved(const std::string& listed);
std::string LeftoversRefused(const std::string& listed);

// For a program started with console input held open and sent its answers: "Finished."
// shows with `after` in `folder` (results whole before it), the program then waits, and one
// key ends it with status 0. Returns what it printed.
Outcome FinishesThenWaitsForOneKey(Session& session, const std::string& folder, const Files& after);
// The same for a failed run: `err` shows, the program then waits, and one key ends it with
// status 1.
Outcome FailsThenWaitsForOneKey(Session& session, const std::string& err);

// For a Linux program run without a launcher, waiting for its last key after all its work:
// its peak memory has stayed under 16 MiB, which the programs keep to on any image, and one
// key ends it. Returns what it printed.
Outcome EndsHavingStayedUnder16MiB(Session& session);

// The pid of the program `name` that a wrapper such as strace runs as its child or further
// down (strace starts others first, to try what the system can do; Wine starts its own);
// -1 if none shows within seconds.
pid_t ChildOf(pid_t parent, const std::string& name);
// Looks every millisecond until `holds` is true, for `limit` at most; returns whether it
// came. A test holds the program (strace) until the moment it waits for.
bool WaitUntil(const std::function<bool()>& holds, std::chrono::seconds limit);
// Whether the folder holds an entry whose name begins with `start`.
bool HasEntryStartingWith(const std::string& folder, const std::string& start);
// The error stream without strace's own lines ("strace: ..."), which it writes there when a
// signal meets a call that it holds: under Wine, where the program's threads wait in calls.
std::string WithoutStraceLines(const std::string& err);
// strace running the program with `injection` (an -e inject=... of its own) and its trace
// in `trace`; empty when strace is not there. Given a `path`, only the calls on that file are
// traced and held (under Wine, filtered in the kernel): Wine reads hundreds of its own files
// as it starts.
std::vector<std::string> Traced(const std::string& trace, const std::string& injection,
                                const std::string& path = "");

// A fresh folder, removed at the end, for a case that runs natively and under Wine.
class FolderTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Empties the folder, then puts the files into it: each row of a table starts so.
  void StartOver(const Files& files);
  std::string folder_;
};

// A fresh folder for a case that means something only to a Linux program (links, /dev/full,
// file modes, users): skipped when the programs run under an emulator.
class OnLinuxTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string folder_;
};

// A fresh folder on a small file system of its own (a tmpfs of 2 MiB), which the test can
// fill; skipped where it can't be mounted.
class SmallDiskTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Fills the disk with a file of zeros, named "filler", up to `free_bytes` short of full.
  Files LeaveFree(std::uint64_t free_bytes);
  // The bytes free on the disk now.
  std::uint64_t FreeBytes() const;
  std::string folder_;
};

// The same, its folder open to all, for a program run as an unprivileged user (RunProgram's
// `as_user`): as root every file is readable and writable.
class AsUserTest : public OnLinuxTest {
 protected:
  void SetUp() override;
};

#endif  // TESTS_E2E_CASES_H_
