/*
 * Checks how text is escaped for display, how a folder and a name are joined, how answers are read
 * and how an error ends the program. The first two compare rows of a table. The input tests read
 * std::cin from a string set by Feed, and TearDown restores its buffer.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "core/result_names.h"

namespace {

TEST(ShownText, EscapesControlBytesOnly) {
  struct Row {
    std::string text;
    std::string shown;
  };
  // The row with a zero byte gives its length, 3, since the literal alone would end at that byte.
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
  // Call this once a test: a second call would keep input_'s own buffer, and TearDown would leave
  // std::cin on a destroyed one.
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
  // Reading this line meets the end of input but still yields text, so failbit stays clear until
  // the fourth question finds nothing.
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

TEST(ErrorDeathTest, WritesTheMessageAndExitsWithOne) {
  // The block runs in a child process, so its exit and failbit don't reach other tests; the
  // pattern is matched against stderr.
  EXPECT_EXIT(
      {
        std::cin.setstate(std::ios::failbit);
        Error("Bad input.");
      },
      testing::ExitedWithCode(1), "^Bad input.\n$");
}

}  // namespace
