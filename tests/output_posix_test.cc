// What a Linux program's results meet that a Windows one can't: a file-size limit, and a
// pipe, a link or a second name under the result's name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "builder/image_builder.h"
#include "core/output.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class OutputFileOnLinux : public TempFolderTest {};

// A file-size limit fails a write, which then says so.
void LimitFileSize(rlim_t size) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = size;
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(OutputFileOnLinux, AFailedWriteEndsTheProgramAndLeavesTheOlderResult) {
  WriteWholeFile("result", "older");
  EXPECT_EXIT(
      {
        std::cin.setstate(std::ios::failbit);
        LimitFileSize(1000);
        OutputFile file("result", "no create", "Couldn't write it.");
        const std::string bytes(4096, 'x');
        file.Write(bytes.data(), bytes.size());
        std::exit(0);
      },
      testing::ExitedWithCode(1),
      "^Couldn't write \"result\": it would be larger than the system lets this program make a "
      "file \\(a file-size limit, as ulimit -f sets\\)\\. The older \"result\" is kept as it "
      "was\\.\n$");
  EXPECT_EQ("result=older;", Listing());
}

// What is under the result's name is replaced, never opened: a pipe there would hold the
// program up, and the file behind a link or a second name keeps its bytes.
TEST_F(OutputFileOnLinux, AnOlderResultThatIsAPipeOrALinkIsReplacedUnopened) {
  WriteWholeFile("target", "kept");
  ASSERT_EQ(0, mkfifo("pipe", 0644));
  fs::create_symlink("target", "link");
  fs::create_hard_link("target", "second");
  for (const char* name : {"pipe", "link", "second"}) {
    SCOPED_TRACE(name);
    OutputFile file(name, "create", "write");
    file.Write("new", 3);
    file.Commit();
    EXPECT_EQ("new", ReadWholeFile(name));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
  }
  EXPECT_EQ("kept", ReadWholeFile("target"));
}

}  // namespace
