/*
 * Tables of names and meta texts check how a name is judged, compared, read from a file or
 * refused, each row labelled by SCOPED_TRACE so that a failure tells which one it was. Most of the
 * functions get the rule set as a bool, so both platforms' answers are checked on either one;
 * DistinctGametypeNames is given none, and its test asks WindowsNames() instead. A refusal that
 * ends the program runs under EXPECT_EXIT, which matches exit code 1 and the text on stderr.
 * Functions that hand back a value or a message are called directly.
 */
#include "core/names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "core/console.h"
#include "core/layout.h"
#include "core/platform.h"
#include "tests/temp_folder.h"

namespace {

TEST(FaultOfName, RefusesWhatNamesNoOneFileUnderEitherRuleSet) {
  const NameFault none = NameFault::none;
  const NameFault not_one = NameFault::not_one_name;
  const NameFault nothing_left = NameFault::nothing_left_on_windows;
  const NameFault device = NameFault::device_on_windows;
  const NameFault colon = NameFault::colon_on_windows;
  const NameFault character = NameFault::character_on_windows;
  // The two expectations belong to the last argument of FaultOfName: on_linux to false, on_windows
  // to true.
  struct Row {
    std::string name;
    NameFault on_linux;
    NameFault on_windows;
  };
  // A device is recognised by what stands before the first dot, without trailing spaces and in
  // either letter case: "nul .txt" gives "nul" and is refused, while "a.NUL" gives "a" and passes.
  // The names with a zero byte are built with an explicit length, since a plain literal would end
  // at that byte and "f\0one" would be tested as the valid name "f". The control bytes refused
  // under the Windows rules go up to 0x1F, the last below the space; 0x7F and 0xA0 pass.
  const Row rows[] = {
      {"meta.txt", none, none},
      {" a", none, none},
      {".a", none, none},
      {"a.", none, none},
      {"\xE9t\xE9", none, none},
      {"", not_one, not_one},
      {".", not_one, not_one},
      {"..", not_one, not_one},
      {"../x", not_one, not_one},
      {"/abs", not_one, not_one},
      {"a\\b", not_one, not_one},
      {std::string("f\0one", 5), not_one, not_one},
      {std::string(1, '\0'), not_one, not_one},
      {"...", none, nothing_left},
      {" ", none, nothing_left},
      {". .", none, nothing_left},
      {"CON", none, device},
      {"prn", none, device},
      {"Aux.bin", none, device},
      {"NUL", none, device},
      {"nul.tar.gz", none, device},
      {"NUL.", none, device},
      {"NUL  ", none, device},
      {"nul .txt", none, device},
      {"COM1.txt", none, device},
      {"com9", none, device},
      {"LPT1", none, device},
      {"lpt9.log", none, device},
      {"COM\xB9", none, device},
      {"com\xB2.txt", none, device},
      {"LPT\xB3", none, device},
      {"CONIN$", none, device},
      {"conout$", none, device},
      {"Conin$.txt", none, device},
      {"CONOUT$ .log", none, device},
      {"CONIN$.", none, device},
      {"C:x", none, colon},
      {"C:", none, colon},
      {"data.bin:s", none, colon},
      {":", none, colon},
      {"Why?", none, character},
      {"a*", none, character},
      {"<b>", none, character},
      {"x|y", none, character},
      {"say \"hi\"", none, character},
      {"tab\there", none, character},
      {"\x1F", none, character},
      {"\x7F and \xA0", none, none},
      // Near misses that Windows keeps as files.
      {"COM0", none, none},
      {"COM10", none, none},
      {"LPT", none, none},
      {"NULL", none, none},
      {"CONSOLE.txt", none, none},
      {"CONIN", none, none},
      {"CONOUT.txt", none, none},
      {"CONIN$$", none, none},
      {"XCONOUT$", none, none},
      {"CON$", none, none},
      {"a.NUL", none, none},
      // Only the superscripts 1 to 3 are devices: B9, B2 and B3 are all that 1252 has.
      {"COM\xB0", none, none},
      {"LPT\xBC", none, none},
      {"NUL-1", none, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + ShownText(row.name) + "\"");
    EXPECT_EQ(row.on_linux, FaultOfName(row.name, false));
    EXPECT_EQ(row.on_windows, FaultOfName(row.name, true));
  }
}

// Two names are one file when they are equal or, under the Windows rules, when they are equal
// after letter case and the trailing dots and spaces are set aside. Leading dots and spaces count
// under both rule sets.
TEST(NameOneFile, WindowsIgnoresLetterCaseAndTheDotsAndSpacesAtTheEnd) {
  struct Row {
    std::string first, second;
    bool on_linux, on_windows;
  };
  // Code page 1252 has no single distance between a small letter and its capital: 0xE9 to 0xC9 is
  // 0x20, 0x9A to 0x8A is 0x10 and 0xFF to 0x9F is 0x60. The signs 0xF7 and 0xD7 lie 0x20 apart as
  // well and yet are no pair, so a rule that just subtracts 0x20 would fail here in both
  // directions.
  const Row rows[] = {
      {"same", "same", true, true},
      {"Meta", "META", false, true},
      {"a.", "a", false, true},
      {"a ", "a", false, true},
      {"a. . ", "a", false, true},
      {"image.bin.", "IMAGE.BIN", false, true},
      // Code page 1252's letters: é É, š Š, œ Œ, ž Ž, þ Þ, ÿ Ÿ.
      {"\xE9t\xE9", "\xC9T\xC9", false, true},
      {"\x9A\x9C\x9E\xFE\xFF", "\x8A\x8C\x8E\xDE\x9F", false, true},
      // Not letters that differ in case only: ÷ ×, ß and SS, µ and M.
      {"\xF7", "\xD7", false, false},
      {"\xDF", "SS", false, false},
      {"\xB5", "M", false, false},
      {".a", "a", false, false},
      {" a", "a", false, false},
      {"a.b", "a b", false, false},
      {"a", "b", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + ShownText(row.first) + "\" and \"" + ShownText(row.second) + "\"");
    EXPECT_EQ(row.on_linux, NameOneFile(row.first, row.second, false));
    EXPECT_EQ(row.on_windows, NameOneFile(row.first, row.second, true));
    // The swapped call checks that the order of the names doesn't matter: with "a." and "a", the
    // dot to ignore is once in the first name and once in the second.
    EXPECT_EQ(row.on_windows, NameOneFile(row.second, row.first, true));
  }
}

// Exact repeats are dropped without a word and the order of first appearance is kept, so five
// names become three. Names that differ but would share a folder end the program instead, as
// neither can be dropped for the other.
TEST(DistinctGametypeNames, KeepsTheFirstOfEachNameAndRefusesTwoOfOneFolder) {
  const std::vector<std::string> given = {"Tide Run", "Alpha", "Tide Run", "Beta", "Alpha"};
  // The list stands in its own parentheses because the preprocessor would otherwise take the
  // commas between its braces as separating macro arguments.
  EXPECT_EQ((std::vector<std::string>{"Tide Run", "Alpha", "Beta"}),
            DistinctGametypeNames(given, "Advice."));
  // Names that Windows takes for one folder: two folders elsewhere.
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"Alpha", "ALPHA"}, std::vector<std::string>{"Alpha", "Alpha. "}}) {
    SCOPED_TRACE(names[1]);
    // The rule set can't be chosen by an argument here, so a run checks just one of the two
    // outcomes: both names kept, or the refusal below.
    if (!WindowsNames()) {
      EXPECT_EQ(names, DistinctGametypeNames(names, "Advice."));
      continue;
    }
    // The statement runs in a child process, so neither the exit nor the failed state of std::cin
    // reaches the other tests. With failbit set, any read from std::cin fails at once, so the
    // child can't hang waiting for a key. The expected text is a regular expression: the dot in
    // "Alpha. " matches any one character, itself included.
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          DistinctGametypeNames(names, "Advice.");
        },
        testing::ExitedWithCode(1),
        "^The gametypes \"Alpha\" and \"" + names[1] +
            "\" would have one folder: Windows takes \"Alpha\" and \"" + names[1] +
            "\" for one folder, for it ignores letter case and the dots and spaces at the end of "
            "a name. Advice.\n$");
  }
}

// Googletest runs suites whose names end in DeathTest before the others. The strings below are
// pieces of regular expressions that the rows join into whole messages, so a dot in them matches
// any one character: "U.00FF" accepts U+00FF, where a bare plus sign would be an operator.
TEST(RefuseUnfindableMetaTextDeathTest, RefusesWhatTheScanWouldNotFindByTheFileAlone) {
  const std::string first = "The gametype's first file \"T/meta.txt\" ";
  const std::string save_as = " Save it as UTF-16 little endian, with its byte-order mark";
  const std::string no_mark = first + "doesn't begin with the byte-order mark FF FE.*" + save_as;
  const std::string no_name = first + "names no gametype.*" + save_as;
  // The name must be ended by a line end or by the 32nd code unit. A file that stops before either
  // could run on into whatever follows it in the image.
  const std::string cut = first +
                          "ends within the gametype's name, so the gametype could not be found "
                          "in the new image: .* Press Enter at the end of that line";
  // Only the start of this reason is given; the pattern has no end anchor, so the message may go
  // on.
  const std::string not_a_folder =
      "which slotread won't use as the gametype folder: it must be one "
      "folder in the current folder, so its name must not be empty";
  // The end byte in the file's first line, as a character whose low or high byte it is.
  const std::string in_line = first + "holds the character U.";
  // Expected when the byte 0xFF lies within the first 32 code units after the mark, the part where
  // the name is looked for.
  const std::string would_end =
      " in its first line, where the new image's meta text would then end: a meta text ends at "
      "its first byte 0xFF, and that character holds one. slotread would take the text out only "
      "up to it, which slotwrite can't put back. Write the first line, \"Name= \" and the "
      "gametype's name ended by a line end, without that character, then save the file again. "
      "Nothing was written.";
  // The end byte anywhere after the first line: the text would end there.
  const std::string in_text = first + "holds the character U.";
  // Expected when the byte lies further on: the gametype can still be found by its name, but the
  // end of its text can't.
  const std::string cant_tell =
      ": a meta text ends at its first byte 0xFF, and that character holds one. So slotread "
      "could not tell where the new image's text ends: it would take the text out only up to "
      "that character, without the rest. Write another character in its place, or none, then "
      "save the file again. Nothing was written.";
  // slotread's first file of an old text that ends there, which ends where the old text does.
  const std::string where_old = first + "ends where the image's meta text holds the character U.";
  // Expected when the given file is itself the cut text that was taken out of the image, so the
  // advice is about the first line and not about pressing Enter.
  const std::string took_out =
      " in its first line: a meta text ends at its first byte 0xFF, and that character holds "
      "one. slotread takes a text out only up to such a character, and slotwrite can't put "
      "back a first line that holds one. Write the first line";
  // The mark takes 2 bytes and "Name= Caf" 18, so the first 0xFF after the mark is at offset 20. A
  // row below cuts the text there with substr(0, 20), which leaves whole code units.
  const std::string y_old = "\xFF\xFE" + Utf16Le("Name= Caf\xFF\r\nDescription=x\r\n");
  // U+FF41 is stored low byte first, as 41 FF. After 2 + 16 bytes the 0x41 is at offset 18 and the
  // 0xFF at 19, so the cut file has 19 bytes and ends in half a character.
  const std::string ff41_old = "\xFF\xFE" + Utf16Le("Name= Ca") + "A\xFF" + Utf16Le("\r\n");
  // Here the line end's low byte 0x0D is paired with 0xFF, which makes U+FF0D. The 0xFF is at
  // offset 17, so the cut file still ends with the byte 0x0D, though it isn't a whole line end.
  const std::string ff0d_old = "\xFF\xFE" + Utf16Le("Name= T") + "\r\xFF" + Utf16Le("\nD=x\r\n");
  // The longest name, its first line reaching the 32nd code unit: 26 characters.
  const std::string longest = std::string(26, 'n');
  struct Row {
    const char* what;
    std::string text;
    std::string message;  // "" when it passes
    // Rows that give no fourth value are checked against this old text, which has no stray 0xFF
    // and so can't lead to the message about a cut old text.
    std::string old = Block(MetaText("T"));  // the meta section that the image holds
  };
  const Row rows[] = {
      {"a meta text", MetaText("T"), ""},
      {"another gametype's: a rename", MetaText("Other"), ""},
      {"empty: the old text stays as it was", "", ""},
      {"its line end the file's last code unit", "\xFF\xFE" + Utf16Le("Name= T\r"), ""},
      {"its 32nd code unit the file's last", "\xFF\xFE" + Utf16Le("Name= " + longest), ""},
      {"a longer first line is cut at the 32nd code unit",
       "\xFF\xFE" + Utf16Le("Name= " + longest + "more\r\n"), ""},
      {"UTF-8", "Name= T\r\nDescription=x\r\n", no_mark},
      {"UTF-8 with its mark", "\xEF\xBB\xBFName= T\r\n", no_mark},
      {"UTF-16 big endian", "\xFE\xFF" + std::string(1, '\0') + Utf16Le("Name= T\r\n"), no_mark},
      {"half the mark", "\xFF", no_mark},
      {"no Name= line", "\xFF\xFE" + Utf16Le("Description=x\r\n"), no_name},
      {"no space in the first 32 characters", "\xFF\xFE" + Utf16Le("Name=" + std::string(27, '-')),
       no_name},
      {"UTF-32: only every other code unit is a letter", "\xFF\xFE" + Utf16Le(Utf16Le("Name= T")),
       no_name},
      {"the mark only", "\xFF\xFE", no_name},
      {"Name= cut short", "\xFF\xFE" + Utf16Le("Nam"), no_name},
      {"the file ends before the space", "\xFF\xFE" + Utf16Le("Name="), no_name},
      {"the space's low byte the file's last", "\xFF\xFE" + Utf16Le("Name=").append(" "), no_name},
      {"the file ends right after the space", "\xFF\xFE" + Utf16Le("Name= "), cut},
      {"the file ends within the name", "\xFF\xFE" + Utf16Le("Name= Tide"), cut},
      {"the line end's low byte the file's last", "\xFF\xFE" + Utf16Le("Name= T").append("\r"),
       cut},
      {"one code unit short of the 32nd", "\xFF\xFE" + Utf16Le("Name= " + longest.substr(1)), cut},
      {"an empty name", MetaText(""), first + "names the gametype \"\", " + not_a_folder},
      {"a name that is the folder above", MetaText(".."),
       first + "names the gametype \"..\", " + not_a_folder},
      {"a name with a slash", MetaText("a/b"),
       first + "names the gametype \"a/b\", " + not_a_folder},
      {"\xFF (U+00FF) in the name", "\xFF\xFE" + Utf16Le("Name= Caf\xFF\r\n"),
       in_line + "00FF ..\xFF.." + would_end},
      {"U+FF41 in the name", ff41_old, in_line + "FF41" + would_end},
      {"U+FF0D as the line end", ff0d_old, in_line + "FF0D" + would_end},
      {"U+FF4E as the N of Name=", "\xFF\xFE" + std::string("N\xFF") + Utf16Le("ame= T\r\n"),
       in_line + "FF4E" + would_end},
      {"the last of 32 code units", "\xFF\xFE" + Utf16Le("Name= " + longest.substr(1) + "\xFF"),
       in_line + "00FF"},
      {"\xFF after the first line", "\xFF\xFE" + Utf16Le("Name= T\r\nAuthor=Andr\xFF\r\n"),
       in_text + "00FF ..\xFF...in line 2, character 12" + cant_tell},
      {"\xFF after a first line of 32 code units",
       "\xFF\xFE" + Utf16Le("Name= " + longest + "\xFF\r\n"),
       in_text + "00FF ..\xFF...in line 1, character 33" + cant_tell},
      {"U+FEFF in a later line, which is a mark too",
       "\xFF\xFE" + Utf16Le("Name= T\r\nD=") + "\xFF\xFE" + Utf16Le("Name= Beta\r\n"),
       in_text + "FEFF in line 2, character 3" + cant_tell},
      {"a CJK character with the byte 0xFF, U+4EFF, in line 3",
       "\xFF\xFE" + Utf16Le("Name= T\r\nA=1\r\nB=") + "\xFF\x4E" + Utf16Le("\r\n"),
       in_text + "4EFF in line 3, character 3" + cant_tell},
      {"a last byte 0xFF alone", "\xFF\xFE" + Utf16Le("Name= T\r\nD=x") + "\xFF",
       first + "holds the byte 0xFF at its end, half a character, in line 2, character 4" +
           cant_tell},
      {"Greek and CJK text without the byte 0xFF",
       "\xFF\xFE" + Utf16Le("Name= T\r\nD=") + "\xB1\x03\xB2\x03\x2D\x4E\x87\x65" +
           Utf16Le("\r\n"),
       ""},
      {"slotread's file of a text cut at \xFF in its name", y_old.substr(0, 20),
       where_old + "00FF ..\xFF.." + took_out, Block(y_old)},
      {"slotread's file of a text cut at U+FF41 in its name", ff41_old.substr(0, 19),
       where_old + "FF41" + took_out, Block(ff41_old)},
      {"slotread's file of a text cut at U+FF0D, its line end", ff0d_old.substr(0, 17),
       where_old + "FF0D" + took_out, Block(ff0d_old)},
      {"a file cut in its name, not where the old text ends", "\xFF\xFE" + Utf16Le("Name= Cafe"),
       cut, Block(y_old)},
      {"a file as long, that names a gametype", "\xFF\xFE" + Utf16Le("Name= Cf\r"), "",
       Block(y_old)},
      {"slotread's cut file, its line ended", "\xFF\xFE" + Utf16Le("Name= Caf\r\n"), "",
       Block(y_old)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The old text is passed as a bare pointer without a length, so it must be a full block.
    // ASSERT_EQ leaves the test at once, before a shorter buffer could be read past its end.
    ASSERT_EQ(bytes_per_block, row.old.size());
    // An accepted text is checked by the call returning at all: a refusal would exit the whole
    // test program. The name it returns is checked in the next test.
    if (row.message.empty()) {
      RefuseUnfindableMetaText(row.text.data(), row.text.size(), row.old.data(), "T/meta.txt");
      continue;
    }
    // Text and size go in separately because UTF-16 text is full of zero bytes, which would end a
    // C string early. The pattern is anchored at the start only, so a row may give just the
    // beginning of its message.
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          RefuseUnfindableMetaText(row.text.data(), row.text.size(), row.old.data(), "T/meta.txt");
        },
        testing::ExitedWithCode(1), "^" + row.message);
  }
}

// The name that slotread finds in the new version: the file's own, or the old text's.
TEST(RefuseUnfindableMetaText, ReturnsTheGametypesNameInTheNewVersion) {
  const struct {
    const char* what;
    std::string text;
    std::string name;
  } rows[] = {
      {"the same name", MetaText("Tide Run"), "Tide Run"},
      {"a rename", MetaText("Tide Race"), "Tide Race"},
      {"an empty file: the old text's", "", "Old Run"},
      {"a first line of more than 32 code units, cut at the 32nd",
       "\xFF\xFE" + Utf16Le("Name= " + std::string(30, 'n') + "\r\n"), std::string(26, 'n')},
      {"a line end the file's last code unit", "\xFF\xFE" + Utf16Le("Name= Tide\r"), "Tide"},
  };
  // This name differs from those in the rows, so "Old Run" can come back only if the old text was
  // really used, as for the empty file.
  const std::string old = Block(MetaText("Old Run"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.name,
              RefuseUnfindableMetaText(row.text.data(), row.text.size(), old.data(), "T/meta.txt"));
  }
}

// TEST_F takes the suite's name from a class, so this empty one gives the suite its own name on
// top of the shared fixture.
class AnotherGametypesFolderMessageTest : public TempFolderTest {};

// This check reports by its return value and doesn't exit: an empty string means that the folder's
// files may be replaced. A first file that can't be read as a UTF-16 meta text names no other
// gametype and so passes.
TEST_F(AnotherGametypesFolderMessageTest, RefusesOnlyAMetaTextOfAnotherName) {
  struct Row {
    const char* what;
    std::string first_file;  // "" for none
    const char* held;        // the gametype named in the message; nullptr when it passes
  };
  // The name has no line end, which RefuseUnfindableMetaText would refuse as cut. Here the end of
  // the file ends the name too, so a short text still shows whose folder it is.
  const std::string short_other = "\xFF\xFE" + Utf16Le("Name= Other");
  // The comparison is exact on either platform: "ALPHA" in the folder "Alpha" counts as another
  // gametype. A control byte is expected in the message in written-out form, a tab as the four
  // characters \x09.
  const Row rows[] = {
      {"no first file", "", nullptr},
      {"a first file that is no meta text", "my notes", nullptr},
      {"a UTF-8 text of another gametype", "Name= Other\r\n", nullptr},
      {"the same gametype's meta text", MetaText("Alpha", "Description=Edited\r\n"), nullptr},
      {"a short text of the same gametype, its line ending with the file",
       "\xFF\xFE" + Utf16Le("Name= Alpha"), nullptr},
      {"another gametype's meta text", MetaText("Other"), "Other"},
      {"another gametype's short text, its line ending with the file", short_other, "Other"},
      {"a name in another letter case", MetaText("ALPHA"), "ALPHA"},
      {"a name with a control byte", MetaText("Tab\tRun"), "Tab\\x09Run"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts with a fresh folder; otherwise the row before would leave its meta.txt
    // behind. The paths are relative, so this removes "Alpha" from the current folder.
    std::filesystem::remove_all("Alpha");
    std::filesystem::create_directory("Alpha");
    // An empty string means that no file is written, so that row tests a missing first file and
    // not an empty one.
    if (!row.first_file.empty()) WriteWholeFile("Alpha/meta.txt", row.first_file);
    const std::string message = AnotherGametypesFolderMessage("Alpha", "Alpha/meta.txt");
    if (row.held == nullptr) {
      EXPECT_EQ("", message);
      continue;
    }
    const std::string opening =
        std::string("Won't replace the files of another gametype: the folder \"Alpha\" holds \"") +
        row.held + "\" (its first file, \"Alpha/meta.txt\", is that gametype's meta text).";
    // Only the opening is compared, so the advice after it may change. A message shorter than the
    // opening makes substr return all of it, and the comparison fails without throwing.
    EXPECT_EQ(opening, message.substr(0, opening.size()));
  }
}

}  // namespace

// Where names are UTF-8, an answer that is valid UTF-8 is the name; any other is taken as
// Latin-1 bytes, each put in UTF-8; elsewhere the answer is the name as it is.
TEST(AnswerAsName, TakesValidUtf8AsItIsAndAnyOtherAnswerAsLatin1) {
  // One bad sequence makes the whole answer Latin-1, and each byte from 0x80 up becomes two: 0xE9
  // gives C0 + 3 = C3 and 80 + 29 = A9, in hexadecimal. The last three rows have the shape of
  // UTF-8 but aren't valid: C0 AF is longer than its character needs, ED A0 80 would be the
  // surrogate U+D800, and F4 90 80 80 would be U+110000.
  const struct {
    const char* what;
    std::string answer;
    std::string in_utf8;
    // An answer converted from Latin-1 can't hold a letter above U+00FF, as each of its letters
    // was a single byte, so this is true only for rows that were valid UTF-8 to begin with.
    bool beyond_latin1;
  } rows[] = {
      {"ASCII", "Tide Run", "Tide Run", false},
      {"e acute in UTF-8", "Caf\xC3\xA9", "Caf\xC3\xA9", false},
      {"y diaeresis, U+00FF, the last of Latin-1", "\xC3\xBF", "\xC3\xBF", false},
      {"A macron, U+0100, the first beyond", "\xC4\x80", "\xC4\x80", true},
      {"the euro sign", "\xE2\x82\xAC", "\xE2\x82\xAC", true},
      {"a letter of four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"e acute in Latin-1", "Caf\xE9", "Caf\xC3\xA9", false},
      {"a sequence cut short", "Caf\xC3", "Caf\xC3\x83", false},
      {"an overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF", false},
      {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.in_utf8, AnswerAsName(row.answer, true));
    EXPECT_EQ(row.answer, AnswerAsName(row.answer, false));
    EXPECT_EQ(row.beyond_latin1, HoldsLetterBeyondLatin1(AnswerAsName(row.answer, true), true));
    // Without UTF-8 names each byte is a letter of its own, so even the three bytes of the euro
    // sign don't count as one beyond Latin-1.
    EXPECT_FALSE(HoldsLetterBeyondLatin1(row.answer, false));
  }
}
