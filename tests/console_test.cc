#include "core/console.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "builder/image_builder.h"
#include "core/platform.h"
#include "core/result_names.h"
#include "tests/temp_folder.h"

namespace {

TEST(ShownText, EscapesControlBytesOnly) {
  struct Row {
    std::string text;
    std::string shown;
  };
  const Row rows[] = {
      {"Tide Run", "Tide Run"},
      {"", ""},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\r\n\x1B[2J\x7F", "\\x0D\\x0A\\x1B[2J\\x7F"},
      {"\x1F \x20~", "\\x1F  ~"},
      {"\x80\xE9\xFF back\\slash", "\x80\xE9\xFF back\\slash"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(row.shown, ShownText(row.text));
  }
}

TEST(MakeFileName, JoinsWithOneSlash) {
  struct Row {
    const char* folder;
    const char* name;
    const char* joined;
  };
  const Row rows[] = {{"abc", "def", "abc/def"},
                      {"", "def", "/def"},
                      {"abc/", "def", "abc//def"},
                      {" a b ", " c", " a b / c"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.joined);
    EXPECT_EQ(row.joined, MakeFileName(row.folder, row.name));
  }
}

// std::cin is pointed at a string for the length of one test.
class ConsoleInput : public testing::Test {
 protected:
  void Feed(const std::string& text) {
    input_.str(text);
    kept_ = std::cin.rdbuf(input_.rdbuf());
    std::cin.clear();
  }
  void TearDown() override {
    if (kept_ != nullptr) std::cin.rdbuf(kept_);
    std::cin.clear();
  }
  std::istringstream input_;
  std::streambuf* kept_ = nullptr;
};

TEST_F(ConsoleInput, AnswersAreWholeLinesAsTyped) {
  Feed("  spaced name \n\nlast line without end");
  testing::internal::CaptureStdout();
  EXPECT_EQ("  spaced name ", AskOnNextLine("First: "));
  EXPECT_EQ("", AskOnSameLine("Second: "));
  EXPECT_FALSE(std::cin.fail());
  EXPECT_EQ("last line without end", AskOnNextLine("Third: "));
  EXPECT_FALSE(std::cin.fail());
  EXPECT_EQ("", AskOnNextLine("Fourth: "));
  EXPECT_TRUE(std::cin.fail());
  EXPECT_EQ("First: \nSecond: Third: \nFourth: \n", testing::internal::GetCapturedStdout());
}

TEST_F(ConsoleInput, ClearInputBufDiscardsOneLine) {
  Feed("rest of line\nnext\n");
  ClearInputBuf();
  EXPECT_EQ("next", AskOnSameLine(""));
  ClearInputBuf();  // nothing left: returns at once
  std::cin.setstate(std::ios::failbit);
  ClearInputBuf();
}

// A drop's quotes go where the name inside them names a file: on Linux only if the answer
// as given names none, for a Linux name may hold quotes and end in spaces.
class FileNameAnswerTest : public TempFolderTest {};

TEST_F(FileNameAnswerTest, DropsTheQuotesOfADrop) {
  WriteWholeFile("disk.whx", "");
  struct Row {
    std::string answer;
    std::string name;  // the file it names
  };
  if (WindowsNames()) {
    const Row rows[] = {
        {"\"disk.whx\"", "disk.whx"},       {"\"none\"", "none"},
        {"'disk.whx'", "'disk.whx'"},       {"\"disk.whx", "\"disk.whx"},
        {"\"disk.whx\" ", "\"disk.whx\" "}, {"\"", "\""},
    };
    for (const Row& row : rows) EXPECT_EQ(row.name, FileNameAnswer(row.answer)) << row.answer;
    return;
  }
  // Names that a Linux answer may mean as given, quotes and spaces included.
  WriteWholeFile("'quoted'", "");
  WriteWholeFile("quoted", "");
  WriteWholeFile("'spaced' ", "");
  WriteWholeFile("spaced", "");
  const Row rows[] = {
      {"'disk.whx'", "disk.whx"},
      {"\"disk.whx\"", "disk.whx"},
      // GNOME Terminal's drop.
      {"'disk.whx' ", "disk.whx"},
      {"'disk.whx'   ", "disk.whx"},
      {"\"disk.whx\" ", "disk.whx"},
      {"'quoted'", "'quoted'"},
      {"'spaced' ", "'spaced' "},
      {"'none' ", "'none' "},
      {"'disk.whx' x", "'disk.whx' x"},
      {"'disk.whx'\t", "'disk.whx'\t"},
      {" 'disk.whx'", " 'disk.whx'"},
      {"disk.whx ", "disk.whx "},
      {"'disk.whx", "'disk.whx"},
      {"'d'isk.whx'", "'d'isk.whx'"},
      {"' ", "' "},
      {"  ", "  "},
  };
  for (const Row& row : rows) EXPECT_EQ(row.name, FileNameAnswer(row.answer)) << row.answer;
}

TEST(ErrorDeathTest, WritesTheMessageAndExitsWithOne) {
  EXPECT_EXIT(
      {
        std::cin.setstate(std::ios::failbit);
        Error("Bad input.");
      },
      testing::ExitedWithCode(1), "^Bad input.\n$");
}

}  // namespace
