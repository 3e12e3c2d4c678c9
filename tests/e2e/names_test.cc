// Names that can't be used, in slotread and slotwrite alike: a gametype name that is not one
// folder in the current folder, and file names that are not three files of their own. Windows
// takes more names for one file than Linux, and some for devices: those rows are refused
// under Wine and used as they are on Linux.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "core/console.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string prompts = "Raw binary image name: \nVela Gametype name: \n";
const std::string one_name_rule =
    " must not be empty, \".\" or \"..\", nor hold a slash, a backslash or a NUL byte.\n";
const std::string nothing_left =
    "Windows drops the dots and spaces at the end of a name, which leaves nothing of this one.\n";
const std::string device =
    "Windows keeps CON, CONIN$, CONOUT$, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (1 to 3 "
    "also as superscripts), with or without an extension, for its devices.\n";
const std::string colon =
    "Windows reads a colon in a name as a drive (C:) or as a hidden stream of a file "
    "(data.bin:s).\n";
const std::string character =
    "Windows allows no name that holds <, >, |, ?, *, a double quote or a control character "
    "(below 0x20).\n";

// One gametype name to type at the second prompt. Where windows_only is false the name is refused
// on both systems.
struct Row {
  std::string name;
  bool windows_only;  // used as it is on Linux
  std::string why;    // the message's end
};

TEST(Names, AGametypeNameMustBeOneFolderInTheCurrentFolder) {
  const std::string not_one =
      "it must be one folder in the current folder, so its name" + one_name_rule;
  const Row rows[] = {
      {"", false, not_one},        {".", false, not_one},
      {"..", false, not_one},      {"../x", false, not_one},
      {"/abs", false, not_one},    {"no/such", false, not_one},
      {"a\\b", false, not_one},    {std::string("a\0b", 3), false, not_one},
      {"...", true, nothing_left}, {" ", true, nothing_left},
      {"NUL", true, device},       {"com1.txt", true, device},
      {"COM\xB9", true, device},   {"lpt\xB3.txt", true, device},
      {"CONIN$", true, device},    {"conout$.txt", true, device},
      {"C:x", true, colon},        {"C:", true, colon},
      {"x:y", true, colon},        {"Why?", true, character},
      {"a*b", true, character},    {"say \"so\"", true, character},
      {"x\x01y", true, character},
  };
  // Each name is a gametype of the image, as an image may offer it in its list of gametypes.
  std::string image = Block("");
  for (unsigned k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
    image += SampleArea(rows[k].name, k + 1) + Block("");
  }
  const Files before = {{"img", image}};
  for (unsigned k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
    const Row& row = rows[k];
    const std::string input = "img\n" + row.name + "\n\n";
    if (row.windows_only && !UnderLauncher()) {
      const Files extracted = With(before, Extracted(row.name, row.name, k + 1));
      RunCase("slotread",
              {"a folder name on Linux", before, input, prompts + "Finished.\n", "", 0, extracted});
      RunCase("slotwrite", {"a folder name on Linux", extracted, input, prompts + "Finished.\n", "",
                            0, With(extracted, {{"New version of img", image}})});
      continue;
    }
    const Case refused = {
        "refused",
        before,
        input,
        prompts,
        "Won't use \"" + ShownText(row.name) + "\" as the gametype folder: " + row.why,
        1,
        before};
    RunCase("slotread", refused);
    RunCase("slotwrite", refused);
  }
}

TEST(Names, TheThreeFileNamesMustBeThreeFilesOfTheirOwn) {
  const std::string not_one = "A file name" + one_name_rule;
  const std::string own = " Each of the three files must have a name of its own.\n";
  const std::string one_file_on_windows =
      ", which are one file on Windows: it ignores letter case and the dots and spaces at the "
      "end of a name." +
      own;
  const std::string first_second = "The image gives the gametype's first and second files ";
  const std::string second_third = "The image gives the gametype's second and third files ";
  const std::string unusable = " file a name that can't be used: \"";
  struct NamesRow {
    std::array<std::string, 3> names;
    bool windows_only;
    std::string err;
  };
  const NamesRow rows[] = {
      {{"same", "same", "image.bin"}, false, first_second + "the same name: \"same\"." + own},
      {{"meta.txt", "data.bin", "meta.txt"},
       false,
       "The image gives the gametype's first and third files the same name: \"meta.txt\"." + own},
      {{std::string("f\0one", 5), std::string("f\0two", 5), "image.bin"},
       false,
       "The image gives the gametype's first" + unusable + "f\\x00one\". " + not_one},
      {{"Meta", "META", "image.bin"},
       true,
       first_second + "the names \"Meta\" and \"META\"" + one_file_on_windows},
      {{"meta.txt", "data", "data."},
       true,
       second_third + "the names \"data\" and \"data.\"" + one_file_on_windows},
      {{"meta.txt", "data ", "data"},
       true,
       second_third + "the names \"data \" and \"data\"" + one_file_on_windows},
      {{"\xE9t\xE9", "\xC9T\xC9", "image.bin"},
       true,
       first_second + "the names \"\xE9t\xE9\" and \"\xC9T\xC9\"" + one_file_on_windows},
      {{"meta.txt", "...", "image.bin"},
       true,
       "The image gives the gametype's second" + unusable + "...\". " + nothing_left},
      {{"NUL", "data.bin", "image.bin"},
       true,
       "The image gives the gametype's first" + unusable + "NUL\". " + device},
      {{"meta.txt", "AUX.bin", "image.bin"},
       true,
       "The image gives the gametype's second" + unusable + "AUX.bin\". " + device},
      {{"meta.txt", "data.bin", "COM1.txt"},
       true,
       "The image gives the gametype's third" + unusable + "COM1.txt\". " + device},
      {{"meta.txt", "data.bin", "lpt9.log"},
       true,
       "The image gives the gametype's third" + unusable + "lpt9.log\". " + device},
      {{"meta.txt", "data.bin", "LPT\xB2"},
       true,
       "The image gives the gametype's third" + unusable + "LPT\xB2\". " + device},
      {{"CONIN$", "data.bin", "image.bin"},
       true,
       "The image gives the gametype's first" + unusable + "CONIN$\". " + device},
      {{"meta.txt", "conout$", "image.bin"},
       true,
       "The image gives the gametype's second" + unusable + "conout$\". " + device},
      {{"meta.txt", "data.bin", "CONOUT$ .txt"},
       true,
       "The image gives the gametype's third" + unusable + "CONOUT$ .txt\". " + device},
      {{"meta.txt", "data.bin:s", "image.bin"},
       true,
       "The image gives the gametype's second" + unusable + "data.bin:s\". " + colon},
      {{"meta.txt", "data?.bin", "image.bin"},
       true,
       "The image gives the gametype's second" + unusable + "data?.bin\". " + character},
  };
  const std::string meta = MetaText("Names");
  const std::string data = DataBytes(gametype_section_length, 5);
  const std::string picture = DataBytes(image_section_length, 6);
  for (const NamesRow& row : rows) {
    SCOPED_TRACE(ShownText(row.names[0] + " " + row.names[1] + " " + row.names[2]));
    const std::string image = Block("") + GametypeArea(row.names, meta, data, picture);
    const Files before = {{"img", image}};
    if (row.windows_only && !UnderLauncher()) {
      const Files extracted = With(before, {{"Names/", ""},
                                            {"Names/" + row.names[0], meta},
                                            {"Names/" + row.names[1], data},
                                            {"Names/" + row.names[2], picture}});
      RunCase("slotread", {"three files on Linux", before, "img\nNames\n\n",
                           prompts + "Finished.\n", "", 0, extracted});
      RunCase("slotwrite",
              {"three files on Linux", extracted, "img\nNames\n\n", prompts + "Finished.\n", "", 0,
               With(extracted, {{"New version of img", image}})});
      continue;
    }
    const Case refused = {"refused", before, "img\nNames\n\n", prompts, row.err, 1, before};
    RunCase("slotread", refused);
    RunCase("slotwrite", refused);
  }
}

}  // namespace

namespace {

// The programs in a UTF-8 locale (or the C one), as a Linux terminal runs them: the answers
// piped in, the gametypes after the image on the command line where given.
Outcome RunInLocale(const std::string& locale, const std::string& program,
                    const std::string& folder, const std::string& input,
                    const std::vector<std::string>& arguments = {}) {
  Session session =
      Start(program, folder, false, arguments, false, {"env", "LC_ALL=" + locale});
  Send(session, input);
  return Close(session);
}

// An image of two gametypes whose names differ by a letter beyond ASCII, in Latin-1 as an
// image holds it, and the first file's name too.
const std::string latin1_image =
    Block("") + SampleArea("Cafe Run", 1) +
    GametypeArea({"m\xE9ta.txt", "data.bin", "image.bin"},
                 MetaText("Caf\xE9 Run", "Description=Gametype 2\r\n"),
                 DataBytes(gametype_section_length, 2), DataBytes(image_section_length, 1002)) +
    Block("");

Files CafeFolder(const std::string& folder, const std::string& meta_name) {
  return {{folder + "/", ""},
          {folder + "/" + meta_name, MetaText("Caf\xE9 Run", "Description=Gametype 2\r\n")},
          {folder + "/data.bin", DataBytes(gametype_section_length, 2)},
          {folder + "/image.bin", DataBytes(image_section_length, 1002)}};
}

}  // namespace

// Where the locale is UTF-8, a name typed in it is matched as the letters it spells, each up
// to U+00FF as the image's Latin-1 byte, and names are shown and folders and files named in
// UTF-8; an answer that is no UTF-8 is matched byte for byte; under the C locale nothing
// changes.
TEST(Names, InAUtf8LocaleAreMatchedShownAndWrittenAsText) {
  if (UnderLauncher()) GTEST_SKIP() << "Windows converts names through its code pages";
  const std::string utf8 = "C.UTF-8";
  const std::string cafe = "Caf\xC3\xA9 Run";  // "Café Run" in UTF-8
  const std::string latin1 = "Caf\xE9 Run";
  const Files before = {{"img", latin1_image}};
  const std::string not_found_start = "Couldn't find the gametype \"";
  const std::string held_utf8 =
      "\" in the image. The gametypes in the image are:\n\"Cafe Run\"\n\"" + cafe + "\"\n";
  const struct {
    const char* what;
    std::string locale;
    std::string typed;
    std::string err;
    Files made;
  } rows[] = {
      {"typed in UTF-8", utf8, cafe, "", CafeFolder(cafe, "m\xC3\xA9ta.txt")},
      {"typed as Latin-1 bytes, no UTF-8", utf8, latin1, "", CafeFolder(cafe, "m\xC3\xA9ta.txt")},
      {"a letter beyond Latin-1", utf8, "Caf\xE2\x82\xAC Run",
       not_found_start + "Caf\xE2\x82\xAC Run\" in the image. \"Caf\xE2\x82\xAC Run\" holds a "
                         "letter beyond U+00FF, which no gametype's name can hold: an image's "
                         "names are Latin-1. The gametypes in the image are:\n\"Cafe Run\"\n\"" +
           cafe + "\"\n",
       {}},
      {"an invalid sequence, its bytes taken as Latin-1", utf8, "Caf\xC3 Run",
       not_found_start + "Caf\xC3\x83 Run" + held_utf8, {}},
      {"UTF-8 under the C locale, matched byte for byte", "C", cafe,
       not_found_start + cafe + "\" in the image. The gametypes in the image are:\n\"Cafe Run\"\n\"" +
           latin1 + "\"\n",
       {}},
      {"Latin-1 bytes under the C locale", "C", latin1, "", CafeFolder(latin1, "m\xE9ta.txt")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = MakeTempFolder();
    PutFiles(folder, before);
    const Outcome outcome = RunInLocale(row.locale, "slotread", folder, "img\n" + row.typed + "\n\n\n");
    EXPECT_EQ(row.err, outcome.err);
    EXPECT_EQ(row.err.empty() ? 0 : 1, outcome.status);
    EXPECT_EQ("", DiffFiles(With(before, row.made), FilesIn(folder)));
    fs::remove_all(folder);
  }

  // slotlist shows the names in UTF-8, and the first file's name.
  {
    const std::string folder = MakeTempFolder();
    PutFiles(folder, before);
    const Outcome listed = RunInLocale(utf8, "slotlist", folder, "img\n\n");
    EXPECT_NE(std::string::npos,
              listed.out.find("\"" + cafe + "\" at block 5: files \"m\xC3\xA9ta.txt\""))
        << listed.out;
    fs::remove_all(folder);
  }

  // Two answers that differ by the rule alone name one folder, taken once; --all names the
  // folder in UTF-8; slotwrite finds the folder by the same rule, and a rename in Latin-1
  // letters comes back by its name typed in UTF-8.
  const std::string folder = MakeTempFolder();
  PutFiles(folder, before);
  Outcome outcome = RunInLocale(utf8, "slotread", folder, "\n", {"img", cafe, latin1});
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ("", DiffFiles(With(before, CafeFolder(cafe, "m\xC3\xA9ta.txt")), FilesIn(folder)));
  fs::remove_all(folder + "/" + cafe);
  outcome = RunInLocale(utf8, "slotread", folder, "\n", {"img", "--all"});
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ(1u, FilesIn(folder).count(cafe + "/m\xC3\xA9ta.txt"));
  const std::string renamed = MetaText("Th\xE9 Run", "Description=Renamed\r\n");
  PutFiles(folder, {{cafe + "/m\xC3\xA9ta.txt", renamed}});
  outcome = RunInLocale(utf8, "slotwrite", folder, "img\n" + cafe + "\n\n");
  EXPECT_EQ(0, outcome.status) << outcome.err;
  PutFiles(folder, {{"again/", ""}});
  outcome = RunInLocale(utf8, "slotread", folder + "/again",
                        "../New version of img\nTh\xC3\xA9 Run\n\n");
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ(renamed, ReadWholeFile(folder + "/again/Th\xC3\xA9 Run/m\xC3\xA9ta.txt"));
  fs::remove_all(folder);
}
