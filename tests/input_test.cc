/*
 * Opens inputs by name, reads them through streams laid over the open handle, and checks both the
 * bytes that arrive and the exact message with which a failure ends the program. Tables pair a
 * path and an access with the result of the open, and a handle must exist exactly when that result
 * is ok. The stream tests compare what they read with the same bytes kept in memory. The failure
 * tests run in a child process, on a handle that can't be read or with a measured size that isn't
 * the file's.
 */
#include "core/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "tests/input_platform.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(FileSize, OfAStreamKeepsTheReadPosition) {
  struct Row {
    std::uint64_t size;
    std::uint64_t position;
  };
  // The positions cover an empty stream, the start, the very end (1 of 1) and a place inside a
  // longer stream.
  const Row rows[] = {{0, 0}, {1, 0}, {1, 1}, {70000, 12345}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    std::istringstream stream(std::string(row.size, 'x'));
    stream.seekg(static_cast<std::streamoff>(row.position));
    EXPECT_EQ(row.size, FileSize(stream));
    EXPECT_EQ(std::streamoff(row.position), std::streamoff(stream.tellg()));
  }
}

class InputFileOnDisk : public TempFolderTest {};

TEST_F(InputFileOnDisk, OpensWhatTheProgramTakesAndNothingElse) {
  WriteWholeFile("image", DataBytes(100, 1));
  fs::create_directory("folder");
  // The path in the last row is seven bytes long. A system call that takes a C string would stop
  // at its NUL and open "image", which exists, so the refusal has to come from a look at the whole
  // string.
  std::vector<InputRow> rows = {
      {"a file, for reading", "image", Access::read, Takes::files, Opened::ok},
      {"a file, for writing too", "image", Access::read_and_write, Takes::files_and_disks,
       Opened::ok},
      {"nothing of that name", "missing", Access::read, Takes::files, Opened::refused},
      {"nothing of that name, for writing too", "missing", Access::read_and_write, Takes::files,
       Opened::refused},
      {"a folder", "folder", Access::read, Takes::files_and_disks, Opened::refused},
      {"a folder, for writing too", "folder", Access::read_and_write, Takes::files,
       Opened::refused},
      {"an empty name", "", Access::read, Takes::files, Opened::refused},
      {"a name cut short by a NUL byte", std::string("image\0x", 7), Access::read, Takes::files,
       Opened::refused},
  };
  // Pipes, links and devices, where the system has them.
  for (const InputRow& row : SystemsOwnInputs()) rows.push_back(row);
  for (const InputRow& row : rows) {
    SCOPED_TRACE(row.what);
    InputFile file;
    EXPECT_EQ(row.opened, file.Open(row.path, row.access, row.takes));
    // A refused open must leave no handle behind, and a successful one must give one.
    EXPECT_EQ(row.opened == Opened::ok, file.Native() != no_file);
  }
}

TEST_F(InputFileOnDisk, SaysWhenAFileOpensForReadingButNotForWriting) {
  WriteWholeFile("read-only", "bytes");
  // The guard has to live until the end of the test: its destructor makes the file writable again,
  // and the second row would then open.
  const ReadOnly read_only("read-only");
  if (!read_only.made()) GTEST_SKIP() << "this file system makes no file read-only for root";
  struct Row {
    const char* what;
    std::string path;
    Access access;
    Opened opened;
  };
  // The same file gives both results, so only the access asked for can make the difference;
  // not_writable tells this case apart from a plain refusal.
  const Row rows[] = {
      {"readable, and writable were it asked", "read-only", Access::read, Opened::ok},
      {"readable, not writable", "read-only", Access::read_and_write, Opened::not_writable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    InputFile file;
    EXPECT_EQ(row.opened, file.Open(row.path, row.access, Takes::files));
    EXPECT_EQ(row.opened == Opened::ok, file.Native() != no_file);
  }
}

TEST_F(InputFileOnDisk, ReadsTheFileItOpenedWhateverTheNameNamesLater) {
  WriteWholeFile("image", "the file that was opened");
  WriteWholeFile("other", "another file");
  InputFile file;
  ASSERT_EQ(Opened::ok, file.Open("image", Access::read, Takes::files));
  EXPECT_TRUE(SameFile("image", file.Native()));
  EXPECT_FALSE(SameFile("other", file.Native()));
  // After the two renames "image" names the other file, and the opened one is reached as "moved".
  // The handle must follow the file and not the name.
  fs::rename("image", "moved");
  fs::rename("other", "image");
  EXPECT_FALSE(SameFile("image", file.Native()));
  EXPECT_TRUE(SameFile("moved", file.Native()));
  InputStream stream(file);
  // The opened file's text is 24 bytes long, so this read takes it whole without meeting the end.
  std::string bytes(24, '\0');
  EXPECT_TRUE(stream.read(&bytes[0], 24));
  EXPECT_EQ("the file that was opened", bytes);
}

// A file of five buffers and a bit, so that reads cross the buffer's edges.
class InputStreamOnDisk : public TempFolderTest {
 protected:
  // The base class goes first, so that "image" is written after its own set-up is done.
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteWholeFile("image", bytes_);
  }
  const std::string bytes_ = DataBytes(5 * input_buffer_length + 123, 4);
};

TEST_F(InputStreamOnDisk, ReadsEveryByteInOrderWhateverTheSizeOfEachRead) {
  InputFile file;
  ASSERT_EQ(Opened::ok, file.Open("image", Access::read, Takes::files));
  InputStream stream(file);
  // Small reads through the buffer and across its edge, reads of a buffer's length and more
  // that go straight to the system, each from wherever the one before stopped.
  const std::uint64_t b = input_buffer_length;
  // With b for the buffer's length, the reads end at 1, b - 1, b + 1, 2b + 1, 2b + 4, 4b + 11,
  // again 4b + 11 for the empty read, and 4b + 61. The third one is the two-byte read that
  // straddles the first buffer edge.
  std::uint64_t at = 0;
  for (const std::uint64_t size : {std::uint64_t{1}, b - 2, std::uint64_t{2}, b, std::uint64_t{3},
                                   2 * b + 7, std::uint64_t{0}, std::uint64_t{50}}) {
    SCOPED_TRACE(size);
    std::string got(size, '\0');
    ASSERT_TRUE(stream.read(&got[0], static_cast<std::streamsize>(size)));
    EXPECT_EQ(bytes_.substr(at, size), got);
    at += size;
    EXPECT_EQ(std::streamoff(at), std::streamoff(stream.tellg()));
  }
  // One byte at a time, then a large read that meets the end: it gives what is left.
  EXPECT_EQ(static_cast<unsigned char>(bytes_[at]), stream.get());
  ++at;
  // The position is now 4b + 62 of 5b + 123, so b + 61 bytes are left. Asking for 2b must fail
  // with the end of the file set, yet still deliver those bytes and count them.
  std::string rest(2 * b, '\0');
  EXPECT_FALSE(stream.read(&rest[0], static_cast<std::streamsize>(rest.size())));
  EXPECT_TRUE(stream.eof());
  ASSERT_EQ(static_cast<std::streamsize>(bytes_.size() - at), stream.gcount());
  EXPECT_EQ(bytes_.substr(at), rest.substr(0, bytes_.size() - at));
}

TEST_F(InputStreamOnDisk, SeeksByPositionAndMeasuresTheFileAsItStands) {
  InputFile file;
  ASSERT_EQ(Opened::ok, file.Open("image", Access::read, Takes::files));
  InputStream stream(file);
  const std::streamoff size = static_cast<std::streamoff>(bytes_.size());
  struct Row {
    const char* what;
    std::streamoff offset;
    std::ios::seekdir from;
    std::streamoff lands_at;
  };
  // Each row starts where the ten-byte read of the row before stopped: 5000 + 10 - 4000 is 1010,
  // and 1010 + 10 + 9000 is 10020. The order of the rows therefore matters.
  const Row rows[] = {
      {"into the file", 5000, std::ios::beg, 5000},
      {"back within what was just read", -4000, std::ios::cur, 1010},
      {"forward past the buffer", 9000, std::ios::cur, 10020},
      {"from the end", -7, std::ios::end, size - 7},
      {"to the start", 0, std::ios::beg, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(stream.seekg(row.offset, row.from));
    EXPECT_EQ(row.lands_at, std::streamoff(stream.tellg()));
    char got[10] = {};
    // Only seven bytes are left after the seek from the end. Asking for ten would set the stream's
    // failbit, and the next row's seek would then fail.
    const std::streamsize want = std::min<std::streamoff>(10, size - row.lands_at);
    stream.read(got, want);
    EXPECT_EQ(bytes_.substr(static_cast<std::size_t>(row.lands_at), want), std::string(got, want));
  }
  // Before the start is no position; past the end, a read gives nothing.
  EXPECT_FALSE(stream.seekg(-1, std::ios::beg));
  // The refused seek left the failbit set, and a seek on a failed stream does nothing.
  stream.clear();
  ASSERT_TRUE(stream.seekg(size + 10));
  EXPECT_EQ(std::char_traits<char>::eof(), stream.get());
  stream.clear();

  // The size is the file's as it stands, the read position kept.
  stream.seekg(1234);
  EXPECT_EQ(bytes_.size(), FileSize(stream));
  { std::ofstream("image", std::ios::binary | std::ios::app) << "grown"; }
  // The writer was closed at the end of its block, so its five bytes have reached the file. The
  // stream was open all along, so a size remembered from the open would be wrong here.
  EXPECT_EQ(bytes_.size() + 5, FileSize(stream));
  EXPECT_EQ(1234, std::streamoff(stream.tellg()));
  // The byte itself is checked as well as the reported position; the cast matches get(), which
  // returns bytes of 0x80 and above as positive numbers.
  EXPECT_EQ(static_cast<unsigned char>(bytes_[1234]), stream.get());
}

TEST_F(InputStreamOnDisk, TwoStreamsOnOneFileKeepTheirOwnPlaces) {
  InputFile file;
  ASSERT_EQ(Opened::ok, file.Open("image", Access::read, Takes::files));
  InputStream first(file);
  InputStream second(file);
  second.seekg(3 * input_buffer_length);
  char a[100];
  char b[100];
  ASSERT_TRUE(first.read(a, sizeof a));
  ASSERT_TRUE(second.read(b, sizeof b));
  // The second stream has read elsewhere in between. If the two shared one place in the file, this
  // read would go on from there and not from byte 100.
  ASSERT_TRUE(first.read(a, sizeof a));
  EXPECT_EQ(bytes_.substr(100, 100), std::string(a, sizeof a));
  EXPECT_EQ(bytes_.substr(3 * input_buffer_length, 100), std::string(b, sizeof b));
}

// A file that is open for writing only fails every read, on either system: the stream's
// failure, whatever the size of the read and wherever it stands.
class FailingReads : public TempFolderTest {
 protected:
  // The file does hold three buffers of data, so a failed read can't be mistaken for the end of an
  // empty file.
  void SetUp() override {
    TempFolderTest::SetUp();
    file_ = CreateNewFile("write-only");
    ASSERT_NE(no_file, file_);
    const std::string bytes = DataBytes(3 * input_buffer_length, 2);
    ASSERT_TRUE(WriteToFile(file_, bytes.data(), bytes.size()));
    // The system's own words for this failure, which the message must give.
    char byte;
    ASSERT_EQ(-1, ReadFromFileAt(file_, 0, &byte, 1));
    // Taken straight after the failed read, so that it is the reason for that one.
    reason_ = LastFileFault().text;
  }
  void TearDown() override {
    // This runs even when the set-up failed, in which case there may be no handle to close.
    if (file_ != no_file) CloseFile(file_);
    TempFolderTest::TearDown();
  }
  NativeFile file_ = no_file;
  std::string reason_;
};

TEST_F(FailingReads, EndTheProgramNamingTheFileTheByteAndTheReason) {
  // With an empty reason, a message that gives none would pass the comparison below.
  ASSERT_FALSE(reason_.empty());
  const std::uint64_t b = input_buffer_length;
  struct Row {
    const char* what;
    std::uint64_t from;
    std::uint64_t size;
  };
  // The byte named must be the one where the read was asked to begin, whichever way the read
  // takes: 5000 for the second row, and 7 for the last, though that one asks for more than the
  // three buffers that exist.
  const Row rows[] = {{"a small read, through the buffer", 0, 1},
                      {"a small read further on", 5000, 10},
                      {"a buffer's length, straight from the system", 2 * b, b},
                      {"more than the file holds", 7, 4 * b}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The name given to the buffer is made up, with a tab in it, to show that the message takes
    // its name from there and escapes it. The whole text is compared by equality and not as a
    // pattern, since the system's reason may hold characters that a pattern would interpret.
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          InputBuffer buffer(file_, "dir/a\tb");
          std::istream stream(&buffer);
          stream.seekg(static_cast<std::streamoff>(row.from));
          std::string got(row.size, '\0');
          stream.read(&got[0], static_cast<std::streamsize>(row.size));
        },
        testing::ExitedWithCode(1),
        testing::Eq("Couldn't read \"dir/a\\x09b\" at byte " + std::to_string(row.from) + ": " +
                    reason_ +
                    ". No file was written or replaced; the disk or the file may be failing, so "
                    "copy what can still be read of it to another disk and work on that copy.\n"));
  }
}

class RefuseChangedSizeOnDisk : public TempFolderTest {};

TEST_F(RefuseChangedSizeOnDisk, EndsTheProgramOnlyWhereTheSizeIsNoLongerTheOneMeasured) {
  WriteWholeFile("image", "0123456789");
  InputFile file;
  ASSERT_EQ(Opened::ok, file.Open("image", Access::read, Takes::files));
  // Measured as it stands, it passes; so does a file whose bytes changed but not its size.
  RefuseChangedSize(file, 10, Makes::result);
  WriteWholeFile("image", "9876543210");
  RefuseChangedSize(file, 10, Makes::listing);
  const std::string tail = "; run again once nothing writes to it.\n";
  struct Row {
    const char* what;
    std::uint64_t measured;
    Makes makes;
    std::string message;
  };
  // The file keeps its 10 bytes, and the measured size is varied instead: 4 stands for a file that
  // grew, 11 for one that shrank. The kind of output decides which consequence the message states.
  const Row rows[] = {
      {"grown, a result", 4, Makes::result,
       "\"image\" changed its size while the program ran: it was 4 bytes at the start and is 10 "
       "bytes now. No file was written or replaced" +
           tail},
      {"shrunk, a listing", 11, Makes::listing,
       "\"image\" changed its size while the program ran: it was 11 bytes at the start and is 10 "
       "bytes now. The listing above may be incomplete or wrong" +
           tail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          RefuseChangedSize(file, row.measured, row.makes);
        },
        testing::ExitedWithCode(1), testing::Eq(row.message));
  }
}

}  // namespace
