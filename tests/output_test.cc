#include "core/output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "builder/image_builder.h"
#include "core/console.h"
#include "tests/temp_folder.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// Everything in the working folder, folders marked with a slash, each file with its bytes.
std::string Listing() {
  std::string listing;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    listing += entry.path().filename().string();
    listing += entry.is_directory() ? "/" : "=" + ReadWholeFile(entry.path().string());
    listing += ";";
  }
  return listing;
}

class OutputFileTest : public TempFolderTest {};

TEST_F(OutputFileTest, TheResultAppearsOnlyOnCommitAndReplacesAnOlderOne) {
  WriteWholeFile("result", "older");
  {
    OutputFile file("result", "create", "write");
    file.Write("new ", 4);
    file.Write("bytes", 5);
    file.Complete();
    EXPECT_EQ("older", ReadWholeFile("result"));
    // The temporary lies beside the result and says what it is.
    int partials = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(std::string("result") + partial_infix, 0) == 0) ++partials;
    }
    EXPECT_EQ(1, partials);
    file.Commit();
  }
  EXPECT_EQ("result=new bytes;", Listing());
}

TEST_F(OutputFileTest, FilesCommittedTogetherAllAppearInTheirFolders) {
  fs::create_directory("one");
  fs::create_directory("two");
  WriteWholeFile("one/first", "older");
  {
    OutputFile first("one/first", "create", "write");
    OutputFile second("two/second", "create", "write");
    OutputFile third("third", "create", "write");
    first.Write("1", 1);
    second.Write("22", 2);
    third.Write("333", 3);
    // Completed already: committing it again with the others changes nothing.
    second.Complete();
    CommitTogether({&first, &second, &third});
  }
  EXPECT_EQ("first=1;", [] {
    fs::current_path("one");
    const std::string listing = Listing();
    fs::current_path("..");
    return listing;
  }());
  EXPECT_EQ("22", ReadWholeFile("two/second"));
  EXPECT_EQ("333", ReadWholeFile("third"));
  EXPECT_EQ(std::string::npos, Listing().find(partial_infix));
}

TEST_F(OutputFileTest, AnUncommittedFileLeavesNothingAndTheOlderResultAsItWas) {
  WriteWholeFile("result", "older");
  {
    OutputFile file("result", "create", "write");
    file.Write("never seen", 10);
  }
  {
    OutputFile completed("result", "create", "write");
    completed.Write("never seen", 10);
    completed.Complete();
  }
  EXPECT_EQ("result=older;", Listing());
}

// Each failure ends the program through Error, which must leave no temporary behind.
TEST_F(OutputFileTest, EachFailureEndsTheProgramAndLeavesNoTemporary) {
  fs::create_directory("folder");
  struct Row {
    const char* what;
    void (*run)();
    const char* message;
  };
  const Row rows[] = {
      {"the result's name is a folder", [] { OutputFile file("folder", "no create", "no write"); },
       "^no create\n$"},
      {"the result's folder is missing",
       [] { OutputFile file("missing/result", "no create", "no write"); }, "^no create\n$"},
      {"a NUL byte in the name",
       [] { OutputFile file(std::string("res\0ult", 7), "no create", "no write"); },
       "^no create\n$"},
      {"Error while a result is written",
       [] {
         OutputFile file("result", "no create", "no write");
         file.Write("part", 4);
         Error("stopped");
       },
       "^stopped\n$"},
      {"the rename meets a folder put there meanwhile",
       [] {
         OutputFile file("late", "no create", "no write");
         file.Write("part", 4);
         fs::create_directory("late");
         file.Commit();
       },
       "^no write\n$"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          row.run();
          std::exit(0);
        },
        testing::ExitedWithCode(1), row.message);
    fs::remove("late");
    const std::string left = Listing();
    EXPECT_EQ(std::string::npos, left.find(partial_infix)) << left;
  }
}

#ifndef _WIN32
// A file-size limit fails a write as a full disk would.
void LimitFileSize(rlim_t size) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = size;
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(OutputFileTest, AFailedWriteEndsTheProgramAndLeavesTheOlderResult) {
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
      "^Couldn't write it. The older \"result\" is kept as it was; to make room, it or other "
      "files must go.\n$");
  EXPECT_EQ("result=older;", Listing());
}

// What is under the result's name is replaced, never opened: a pipe there would hold the
// program up, and the file behind a link or a second name keeps its bytes.
TEST_F(OutputFileTest, AnOlderResultThatIsAPipeOrALinkIsReplacedUnopened) {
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
#endif

}  // namespace
