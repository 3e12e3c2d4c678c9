#include "core/console.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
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

TEST(WrapToColumns, BreaksAtSpacesOutsideQuotes) {
  struct Row {
    std::string text;
    std::size_t columns;
    std::string wrapped;
  };
  const Row rows[] = {
      {"Fits in ten", 11, "Fits in ten"},
      {"Fits in ten", 10, "Fits in\nten"},
      {"one two three four", 9, "one two\nthree\nfour"},
      // A quoted name stays whole, on a line of its own where it is wider than the lines.
      {"Won't use \"Long Marsh Run\" as it is", 14, "Won't use\n\"Long Marsh Run\"\nas it is"},
      {"A \"b c d e f g\" h", 4, "A\n\"b c d e f g\"\nh"},
      // No space within the columns: the first one after.
      {"Unbreakableword and more", 5, "Unbreakableword\nand\nmore"},
      {"Unbreakableword", 5, "Unbreakableword"},
      // Each line on its own; the line ends given stay.
      {"short\nnow a longer one\n", 8, "short\nnow a\nlonger\none\n"},
      {"", 5, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.wrapped, WrapToColumns(row.text, row.columns));
  }
}

// For any text: only spaces outside quotes become line ends, and each line is as long as
// it can be: it fits, or has no such space within the columns, and the next word would not
// have fitted on it.
TEST(WrapToColumns, EveryLineAsFullAsFits) {
  std::mt19937 random(20270104);
  const char letters[] = "ab \"";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = random() % 120;
    for (std::size_t k = 0; k < length; ++k) text.push_back(letters[random() % 4]);
    const std::size_t columns = 1 + random() % 30;
    const std::string wrapped = WrapToColumns(text, columns);
    SCOPED_TRACE("\"" + text + "\" in " + std::to_string(columns));
    ASSERT_EQ(text.size(), wrapped.size());
    bool quoted = false;
    std::vector<std::size_t> line_starts = {0};
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (wrapped[k] != text[k]) {
        ASSERT_EQ('\n', wrapped[k]);
        ASSERT_EQ(' ', text[k]);
        ASSERT_FALSE(quoted);
        line_starts.push_back(k + 1);
      }
      if (text[k] == '"') quoted = !quoted;
    }
    line_starts.push_back(text.size() + 1);
    quoted = false;
    for (std::size_t n = 0; n + 1 < line_starts.size(); ++n) {
      const std::size_t start = line_starts[n], end = line_starts[n + 1] - 1;
      bool space_within = false;
      bool inner_quoted = quoted;
      for (std::size_t k = start; k < end; ++k) {
        if (text[k] == '"') inner_quoted = !inner_quoted;
        if (text[k] == ' ' && !inner_quoted && k - start <= columns) space_within = true;
      }
      if (end - start > columns) {
        EXPECT_FALSE(space_within) << "line " << n;
      }
      if (end < text.size()) {
        // The next break (or the end) lies beyond the columns.
        std::size_t next = end + 1;
        bool q = inner_quoted;
        while (next < text.size() && !(text[next] == ' ' && !q)) {
          if (text[next] == '"') q = !q;
          ++next;
        }
        EXPECT_GT(next - start, columns) << "line " << n;
      }
      quoted = inner_quoted;
    }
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
