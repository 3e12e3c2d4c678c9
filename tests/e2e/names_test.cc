// Names that can't be used, in slotread and slotwrite alike: a gametype name that is not one
// folder in the current folder, and file names that are not three files of their own. Windows
// takes more names for one file than Linux, and some for devices: those rows are refused
// under Wine and used as they are on Linux.
#include <gtest/gtest.h>

#include <array>

#include "builder/image_builder.h"
#include "core/console.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"

namespace {

// What both programs print to standard output before they judge a name. A run that succeeds adds
// "Finished.\n" to it and a refused one adds nothing, so the refusal comes after both questions.
const std::string prompts = "Raw binary image name: \nVela Gametype name: \n";
// Starts with a space because it follows a subject: "so its name" for a folder, "A file name" for
// a file. One rule text thus serves both tests.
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
  // The name with a NUL is built with its length, 3, since a plain literal would stop at the NUL
  // and leave "a". Bytes B9 and B3 are the superscript 1 and 3 of the Latin-1 code page, which
  // count as the digits of COM1 and LPT3. The device rows mix upper and lower case, with and
  // without an extension.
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
      {"x:y", true, colon},
  };
  // Each name is a gametype of the image, as an image may offer it in its list of gametypes.
  std::string image = Block("");
  // Row k's area is made with the number k + 1, and Extracted gets the same number below, so the
  // expected files are those of this row's area: "NUL", at index 10, has 11 in both places.
  for (unsigned k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
    image += SampleArea(rows[k].name, k + 1) + Block("");
  }
  const Files before = {{"img", image}};
  for (unsigned k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
    const Row& row = rows[k];
    // Joined as std::string, so the name's own NUL byte reaches the program. The empty name gives
    // "img\n\n\n", an empty answer to the second prompt.
    const std::string input = "img\n" + row.name + "\n\n";
    if (row.windows_only && !UnderLauncher()) {
      // The name is both the gametype looked for and the folder that slotread makes, so it is
      // passed twice.
      const Files extracted = With(before, Extracted(row.name, row.name, k + 1));
      RunCase("slotread",
              {"a folder name on Linux", before, input, prompts + "Finished.\n", "", 0, extracted});
      // slotwrite starts from what slotread is expected to leave. The files go back unchanged, so
      // the new version must equal the image byte for byte.
      RunCase("slotwrite", {"a folder name on Linux", extracted, input, prompts + "Finished.\n", "",
                            0, With(extracted, {{"New version of img", image}})});
      continue;
    }
    // The same files stand before and after, so a refused run must create, change or remove
    // nothing.
    const Case refused = {
        "refused",
        before,
        input,
        prompts,
        "Won't use \"" + ShownText(row.name) + "\" as the gametype folder: " + row.why,
        1,
        before};
    RunCase("slotread", refused);
    // The gametype's folder isn't on the disk here, yet the message must be the one slotread
    // gives: the name has to be judged before its folder is looked for.
    RunCase("slotwrite", refused);
  }
}

TEST(Names, TheThreeFileNamesMustBeThreeFilesOfTheirOwn) {
  const std::string not_one = "A file name" + one_name_rule;
  const std::string own = " Each of the three files must have a name of its own.\n";
  // Appended to a finished sentence, hence the space at its start.
  const std::string one_file_on_windows =
      ", which are one file on Windows: it ignores letter case and the dots and spaces at the "
      "end of a name." +
      own;
  const std::string first_second = "The image gives the gametype's first and second files ";
  const std::string second_third = "The image gives the gametype's second and third files ";
  const std::string unusable = " file a name that can't be used: \"";
  // The names stand in the order in which GametypeArea takes them: the meta text's, the data's and
  // the picture's.
  struct NamesRow {
    std::array<std::string, 3> names;
    bool windows_only;
    std::string err;
  };
  // In the row with NUL bytes both names would be "f" if cut there; the message expected is the
  // one for an unusable first name, not for two equal ones. Bytes E9 and C9 are a small and a
  // capital accented e in Latin-1, so letter case must be ignored beyond ASCII too. "CONOUT$ .txt"
  // has a space before its extension and still counts as the device.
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
  };
  // The text carries the name typed at the prompt, "Names", which is also the folder expected on
  // Linux. That name is usable on both systems, so a refusal can come from the file names alone.
  const std::string meta = MetaText("Names");
  const std::string data = DataBytes(gametype_section_length, 5);
  const std::string picture = DataBytes(image_section_length, 6);
  for (const NamesRow& row : rows) {
    SCOPED_TRACE(ShownText(row.names[0] + " " + row.names[1] + " " + row.names[2]));
    // Every row has the same gametype name, so each needs an image of its own, unlike the single
    // image of the test above.
    const std::string image = Block("") + GametypeArea(row.names, meta, data, picture);
    const Files before = {{"img", image}};
    if (row.windows_only && !UnderLauncher()) {
      // The entry that ends in a slash is the folder itself. Names such as "data" and "data." must
      // give two separate files here, each with its own contents.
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
    // As above, slotwrite gets no "Names" folder, so its refusal has to come from the names in the
    // image, before the three files are opened.
    const Case refused = {"refused", before, "img\nNames\n\n", prompts, row.err, 1, before};
    RunCase("slotread", refused);
    RunCase("slotwrite", refused);
  }
}

}  // namespace
