/*
 * Checks that measuring a stream leaves its read position alone, and that a counted copy into an
 * output file moves exactly the bytes asked for or ends the program with nothing left on disk.
 */
#include "core/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "builder/image_builder.h"
#include "tests/temp_folder.h"

namespace {

TEST(FileSize, OfAStreamKeepsTheReadPosition) {
  struct Row {
    std::uint64_t size;
    std::uint64_t position;
  };
  const Row rows[] = {{0, 0}, {1, 0}, {1, 1}, {70000, 12345}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    std::istringstream stream(std::string(row.size, 'x'));
    stream.seekg(static_cast<std::streamoff>(row.position));
    EXPECT_EQ(row.size, FileSize(stream));
    EXPECT_EQ(std::streamoff(row.position), std::streamoff(stream.tellg()));
  }
}

class CopyBytesOnDisk : public TempFolderTest {};

TEST_F(CopyBytesOnDisk, CopiesExactlyTheCountInBufferSizedPieces) {
  const std::string bytes = DataBytes(10000, 3);
  // The counts lie on both sides of the 4096-byte buffer; 10000 is two full buffers and 1808
  // bytes.
  for (std::uint64_t count : {0, 1, 4095, 4096, 4097, 10000}) {
    SCOPED_TRACE(count);
    std::istringstream from(bytes);
    from.seekg(0);
    {
      OutputFile to("out", "create", "write");
      char buffer[4096];
      CopyBytes(from, "in", to, count, buffer, sizeof buffer);
      to.Commit();
    }
    EXPECT_EQ(bytes.substr(0, count), ReadWholeFile("out"));
    EXPECT_EQ(std::streamoff(count), std::streamoff(from.tellg()));
  }
}

TEST_F(CopyBytesOnDisk, EndsTheProgramOnAShortRead) {
  char buffer[16];
  // Six bytes are asked of a stream that holds five, and the program ends before any Commit.
  EXPECT_EXIT(
      {
        std::cin.setstate(std::ios::failbit);
        std::istringstream from("short");
        OutputFile to("out", "create", "write");
        CopyBytes(from, "a\tb", to, 6, buffer, sizeof buffer);
      },
      testing::ExitedWithCode(1),
      "^Couldn't read all of \"a\\\\x09b\": it ended before its measured size.\n$");
  // The child process worked in this same folder, so a file it left would show here.
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

}  // namespace
