// What the copies meet only on Linux: holes, and the system's own copy, refused or short.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "core/copy.h"
#include "core/input.h"
#include "tests/sparse_files_posix.h"
#include "tests/temp_folder.h"

namespace {

// What the system's copy does in these tests: refused with `refusal` from call
// `refused_from` on (counted from 1, 0 for never), and at most `most` bytes a call.
struct SystemCopy {
  int refusal = 0;
  int refused_from = 0;
  std::size_t most = 0;
  bool copies_nothing = false;
  int calls = 0;
};
SystemCopy system_copy;

}  // namespace

// Stands in front of the C library's copy_file_range for the whole test program: the
// copies under test call this one, which does what `system_copy` says.
extern "C" ssize_t copy_file_range(int from, off64_t* from_offset, int to, off64_t* to_offset,
                                   size_t length, unsigned int flags) noexcept {
  ++system_copy.calls;
  if (system_copy.refusal != 0 && system_copy.calls >= system_copy.refused_from) {
    errno = system_copy.refusal;
    return -1;
  }
  if (system_copy.copies_nothing) return 0;
  if (system_copy.most != 0) length = std::min(length, system_copy.most);
  return syscall(SYS_copy_file_range, from, from_offset, to, to_offset, length, flags);
}

namespace {

constexpr std::uint64_t page = page_bytes;

class CopyBytesOnLinux : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    system_copy = SystemCopy();
  }
  // Copies all of `in` from `from_offset` on into "out" at `to_offset`, after `before`.
  std::string Copy(std::uint64_t from_offset, std::uint64_t to_offset) {
    InputFile from;
    EXPECT_EQ(Opened::ok, from.Open("in", Access::read, Takes::files));
    const std::uint64_t count = SizeOfFile(from.Native()) - from_offset;
    const std::string before = DataBytes(to_offset, 8);
    {
      OutputFile to("out", "create", "write");
      to.Write(before.data(), before.size());
      const CopyBuffer buffer = NewCopyBuffer();
      CopyBytes(from, "in", from_offset, to, to_offset, count, buffer.get());
      to.Commit();
    }
    return before;
  }
};

// The data of a whole-disk image: runs that the holes cut at their pages, past the copies'
// pieces, every byte value in them.
const std::vector<std::pair<std::uint64_t, std::string>> runs = {
    {0, RandomBytes(3 * page, 1)},
    {64 * page, RandomBytes(2 * copy_block_length + page, 2)},
    {1024 * page, RandomBytes(1, 3)},
    {1100 * page, RandomBytes(page, 4)}};
constexpr std::uint64_t sparse_size = 2000 * page;

TEST_F(CopyBytesOnLinux, KeepsTheInputsHolesAndNeverReadsThem) {
  const std::string bytes = WriteSparse("in", runs, sparse_size);
  const std::uint64_t data = AllocatedBytes("in");
  if (data >= sparse_size) GTEST_SKIP() << "this file system keeps no holes";
  struct Row {
    const char* what;
    std::uint64_t from_offset, to_offset;
  };
  // imgunwrap's and imgwrap's shifts: the blocks of the result that a hole covers whole
  // stay holes, one more block at most at each end of a run of data.
  const Row rows[] = {{"pages that lie alike", 0, 0},
                      {"after a backup's header", 379, 0},
                      {"shifted by a backup's header", 0, 379}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string before = Copy(row.from_offset, row.to_offset);
    EXPECT_TRUE(before + bytes.substr(row.from_offset) == ReadWholeFile("out"));
    const std::uint64_t allowed = row.from_offset == row.to_offset ? 0 : 2 * runs.size() * page;
    EXPECT_LE(AllocatedBytes("out"), data + allowed);
    // Between the runs: no page read.
    EXPECT_EQ(0u, PagesInMemory("in", 3 * page, 64 * page));
    EXPECT_EQ(0u, PagesInMemory("in", 1025 * page, 1100 * page));
    EXPECT_EQ(0u, PagesInMemory("in", 1101 * page, sparse_size));
  }
}

// Zeros written as data, as a whole-disk backup holds a console's unused space: each run of
// them at each alignment to the result's blocks that the copies meet, within a block, at the
// copies' piece edges (128 KiB and 1 MiB), at the start and at the end.
std::string ZerosAmongData() {
  const std::pair<std::uint64_t, std::uint64_t> zeros_then_data[] = {
      {2 * page, 3 * page + 100}, {page, 1}, {page - 1, page}, {128 * 1024, copy_block_length + 7},
      {3 * copy_block_length, 1}, {10000, 0}};
  std::string bytes;
  unsigned seed = 0;
  for (const auto& [zeros, data] : zeros_then_data) {
    bytes += std::string(zeros, '\0') + RandomBytes(data, ++seed);
  }
  return bytes;
}

TEST_F(CopyBytesOnLinux, LeavesEachBlockOfZerosAHoleAndWritesEveryOther) {
  struct Row {
    const char* what;
    std::string bytes;
    std::uint64_t from_offset, to_offset;
  };
  const std::string zeros_among_data = ZerosAmongData();
  const Row rows[] = {
      {"zeros among data, pages alike", zeros_among_data, 0, 0},
      {"the same after a backup's header", zeros_among_data, 379, 0},
      {"the same shifted by a backup's header", zeros_among_data, 0, 379},
      {"zeros alone, the size set at the end", std::string(2 * copy_block_length + 5, '\0'), 0, 0},
      {"zeros alone after a header", std::string(2 * copy_block_length + 5, '\0'), 0, 379},
      {"random bytes, every block written", RandomBytes(2 * copy_block_length + 5, 9), 0, 379},
  };
  WriteSparse("probe", {{0, "x"}}, 4 * page);
  if (BlockMap("probe") != "d...") GTEST_SKIP() << "this file system keeps no holes";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteWholeFile("in", row.bytes);
    // The input holds its zeros as data: what the copy leaves out, it finds by their bytes.
    ASSERT_EQ(std::string::npos, BlockMap("in").find('.'));
    const std::string expected =
        Copy(row.from_offset, row.to_offset) + row.bytes.substr(row.from_offset);
    const std::string result = ReadWholeFile("out");
    ASSERT_TRUE(expected == result) << "the result's bytes differ";
    EXPECT_EQ(ZeroBlockMap(expected), BlockMap("out"));
  }
}

// Where a server would copy (NFS, SMB), the copy asks the system first; asked here.
TEST_F(CopyBytesOnLinux, GivesTheSameBytesWhereTheSystemsCopyIsRefusedOrComesShort) {
  const std::string bytes = WriteSparse("in", runs, sparse_size);
  const auto copy_asking_the_system = [] {
    InputFile from;
    ASSERT_EQ(Opened::ok, from.Open("in", Access::read, Takes::files));
    OutputFile to("out", "create", "write");
    const CopyBuffer buffer = NewCopyBuffer();
    FileCopy copy = StartCopy(from.Native(), 0, to.Native(), 0, sparse_size, buffer.get());
    copy.inside_system = true;
    while (CopyOn(copy) > 0) {
    }
    EXPECT_EQ(CopyEnd::whole, copy.ended);
    to.Commit();
  };
  struct Row {
    const char* what;
    SystemCopy copy;
  };
  const Row rows[] = {
      {"the system copies", {}},
      {"another file system", {EXDEV, 1}},
      {"a kernel without the call", {ENOSYS, 1}},
      {"files that the call won't take", {EINVAL, 1}},
      {"a file system without it", {EOPNOTSUPP, 1}},
      {"a failure after a first copy", {EIO, 2}},
      {"short copies", {0, 0, 4097}},
      {"a copy of nothing though bytes are left", {0, 0, 0, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    system_copy = row.copy;
    copy_asking_the_system();
    EXPECT_TRUE(bytes == ReadWholeFile("out"));
    EXPECT_GT(system_copy.calls, 0) << "the system's copy was never asked";
  }
}

}  // namespace
