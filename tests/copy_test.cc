#include "core/copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "builder/image_builder.h"
#include "core/input.h"
#include "tests/temp_folder.h"

namespace {

class CopyBytesOnDisk : public TempFolderTest {};

// An input opened as the programs open theirs.
void OpenInput(InputFile& input, const std::string& path) {
  ASSERT_EQ(Opened::ok, input.Open(path, Access::read, Takes::files));
}

TEST_F(CopyBytesOnDisk, CopiesExactlyTheCountBetweenAnyOffsets) {
  // Past a few pieces of each system's copies, every byte value in them.
  const std::string bytes = RandomBytes(3 * copy_block_length + 5000, 3);
  WriteWholeFile("in", bytes);
  const CopyBuffer buffer = NewCopyBuffer();
  struct Row {
    std::uint64_t from_offset, to_offset, count;
  };
  // Pages that lie alike in both files and pages shifted as a backup's header shifts them,
  // either way; lengths about a page and about the pieces.
  const Row rows[] = {{0, 0, 0},
                      {0, 0, 1},
                      {0, 0, 4095},
                      {0, 0, 4096},
                      {0, 0, 4097},
                      {0, 0, bytes.size()},
                      {4096, 8192, 2 * copy_block_length + 1},
                      {0, 379, bytes.size()},
                      {379, 0, bytes.size() - 379},
                      {379, 379, 128 * 1024 + 1},
                      {1, 4095, copy_block_length},
                      {bytes.size(), 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " bytes from " + std::to_string(row.from_offset) +
                 " to " + std::to_string(row.to_offset));
    InputFile from;
    OpenInput(from, "in");
    const std::string before = DataBytes(row.to_offset, 4);
    {
      OutputFile to("out", "create", "write");
      to.Write(before.data(), before.size());
      CopyBytes(from, "in", row.from_offset, to, row.to_offset, row.count, buffer.get());
      to.Commit();
    }
    EXPECT_TRUE(before + bytes.substr(row.from_offset, row.count) == ReadWholeFile("out"));
  }
}

// Zeros are left unwritten only where the result holds nothing yet: over bytes that it
// holds already, from its start and from within a block, they are written as any others.
TEST_F(CopyBytesOnDisk, WritesZerosOverWhatTheResultHoldsAlready) {
  const std::string zeros(3 * 4096 + 100, '\0');
  WriteWholeFile("in", zeros);
  const std::string held = RandomBytes(2 * 4096, 5);
  const CopyBuffer buffer = NewCopyBuffer();
  for (const std::uint64_t to_offset : {0, 2000}) {
    SCOPED_TRACE(to_offset);
    InputFile from;
    OpenInput(from, "in");
    {
      OutputFile to("out", "create", "write");
      to.Write(held.data(), held.size());
      CopyBytes(from, "in", 0, to, to_offset, zeros.size(), buffer.get());
      to.Commit();
    }
    EXPECT_TRUE(held.substr(0, to_offset) + zeros == ReadWholeFile("out"));
  }
}

TEST_F(CopyBytesOnDisk, EndsTheProgramWhereTheInputEndsEarly) {
  WriteWholeFile("in", "short");
  for (const std::uint64_t from_offset : {0, 5}) {
    SCOPED_TRACE(from_offset);
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          InputFile from;
          from.Open("in", Access::read, Takes::files);
          OutputFile to("out", "create", "write");
          const CopyBuffer buffer = NewCopyBuffer();
          CopyBytes(from, "a\tb", from_offset, to, 0, 6, buffer.get());
        },
        testing::ExitedWithCode(1),
        "^Couldn't read all of \"a\\\\x09b\": it ended before its measured size.\n$");
  }
  EXPECT_EQ("in=short;", Listing());
}

// A copy made on a thread of its own can't end the program: it keeps where its read failed,
// and why, for its turn. A file open for writing only fails every read, on either system.
TEST_F(CopyBytesOnDisk, KeepsAFailedReadWithItsPlaceAndReasonThenReportsIt) {
  const NativeFile from = CreateNewFile("in");
  ASSERT_NE(no_file, from);
  const std::string bytes = DataBytes(2 * copy_block_length, 6);
  ASSERT_TRUE(WriteToFile(from, bytes.data(), bytes.size()));
  char byte;
  ASSERT_EQ(-1, ReadFromFileAt(from, 0, &byte, 1));
  const std::string reason = LastFileFault().text;
  ASSERT_FALSE(reason.empty());
  const CopyBuffer buffer = NewCopyBuffer();
  // From the start, and after a backup's header.
  for (const std::uint64_t from_offset : {std::uint64_t{0}, std::uint64_t{379}}) {
    SCOPED_TRACE(from_offset);
    const std::string message =
        "Couldn't read \"a\\x09b\" at byte " + std::to_string(from_offset) + ": " + reason +
        ". No file was written or replaced; the disk or the file may be failing, so copy what "
        "can still be read of it to another disk and work on that copy.\n";
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          OutputFile to("out", "create", "write");
          FileCopy copy =
              StartCopy(from, from_offset, to.Native(), 0, copy_block_length, buffer.get());
          if (CopyOn(copy) != 0 || copy.ended != CopyEnd::read_failed || copy.at != from_offset ||
              copy.fault.text != reason) {
            std::exit(3);
          }
          ReportCopyEnd(copy, "a\tb", to);
        },
        testing::ExitedWithCode(1), testing::Eq(message));
  }
  CloseFile(from);
  EXPECT_EQ("in=" + bytes + ";", Listing());
}

}  // namespace
